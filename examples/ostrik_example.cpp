// Placeholder example: replaced by the logging example once the logger lands.
#include <cstdio>
int main() { std::puts("OstrikUA example"); return 0; }
