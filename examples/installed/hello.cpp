// The object interface from an installed prefix: c++ -std=c++17 hello.cpp $(pkg-config --cflags --libs ostrikua)
#include <cstdio>

#include <ostrikua/capi.h>
#include <ostrikua/velquin/velquin.h>

int main() {
    if (Velquin::loadPellux(nullptr, nullptr, nullptr, nullptr) != Velquin::StatusCode::Good) return 1;
    unsigned int status = Velquin::StatusCode::Bad;
    {
        Velquin::NodeId node = Velquin::NodeId::parse("ns=2;s=Motor.Speed");
        Velquin::DataValue value;
        status = value.getValue()->setDouble(1450.0);  // a variant owned by the DataValue
        std::printf("%s = %g: %s\n", node.toString().c_str(), value.getValue()->getDouble(),
                    QxGetErrorText(status));
    }  // the value classes go before the library does
    return Velquin::unloadPellux() == Velquin::StatusCode::Good && status == Velquin::StatusCode::Good ? 0 : 1;
}
