/* The smallest application of the installed library: it includes the flat
 * interface's umbrella header alone, starts the library, prints the text of
 * status 0 and ends the library. */
#include <stdio.h>

#include <ostrikua/capi.h>

int main(void) {
    uint32_t status = QxInit(NULL, NULL, NULL);
    if (status != 0) {
        printf("QxInit failed: 0x%08X\n", (unsigned)status);
        return 1;
    }
    printf("QxInit: Good\n");
    printf("%s\n", QxGetErrorText(0));
    status = QxExit();
    printf("QxExit: 0x%08X\n", (unsigned)status);
    return status == 0 ? 0 : 1;
}
