/* The flat interface from an installed prefix: cc -std=c11 hello.c $(pkg-config --cflags --libs ostrikua) */
#include <stdio.h>

#include <ostrikua/capi.h>

int main(void) {
    QxNodeId node = {0};
    char* text = NULL;
    uint32_t status = QxInit(NULL, NULL, NULL); /* the C library's allocator */
    if (status != QxStatusCode_Good) return 1;
    status = QxNodeIdParse("ns=2;s=Motor.Speed", &node);
    text = QxNodeIdToString(&node); /* the library's memory: freed with QxFreeMemory */
    printf("%s: %s\n", text != NULL ? text : "(none)", QxGetErrorText(status));
    QxFreeMemory(text);
    QxNodeIdClear(&node);
    return QxExit() == QxStatusCode_Good && status == QxStatusCode_Good ? 0 : 1;
}
