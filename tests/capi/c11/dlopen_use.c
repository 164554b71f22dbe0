/* An application that opens the library with dlopen after it started (a
 * plug-in host, a script's foreign-function interface): the library's
 * thread-locals of the static TLS block fit the room the loader keeps for
 * such libraries, so it opens, initialises, runs a thread that takes its
 * locks, ends and closes. argv[1]: the library's path. */
#define _POSIX_C_SOURCE 200809L
#include <dlfcn.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

typedef uint32_t (*InitFunction)(void* (*)(size_t), void* (*)(void*, size_t), void (*)(void*));
typedef uint32_t (*ExitFunction)(void);

static InitFunction s_init;
static ExitFunction s_exit;

/* A second life cycle on a thread of its own: a thread the library never saw
 * reaches the thread-locals too. */
static void* Cycle(void* unused) {
    (void)unused;
    if (s_init(malloc, realloc, free) != 0) return (void*)1;
    if (s_exit() != 0) return (void*)1;
    return NULL;
}

int main(int argc, char** argv) {
    void* library;
    pthread_t thread;
    void* result = NULL;
    if (argc != 2) return 2;
    library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) {
        fprintf(stderr, "dlopen: %s\n", dlerror());
        return 1;
    }
    *(void**)&s_init = dlsym(library, "QxInit");
    *(void**)&s_exit = dlsym(library, "QxExit");
    if (s_init == NULL || s_exit == NULL) {
        fprintf(stderr, "dlsym: %s\n", dlerror());
        return 1;
    }
    if (Cycle(NULL) != NULL) {
        fprintf(stderr, "the life cycle on the main thread failed\n");
        return 1;
    }
    if (pthread_create(&thread, NULL, Cycle, NULL) != 0 || pthread_join(thread, &result) != 0 || result != NULL) {
        fprintf(stderr, "the life cycle on a second thread failed\n");
        return 1;
    }
    if (dlclose(library) != 0) {
        fprintf(stderr, "dlclose: %s\n", dlerror());
        return 1;
    }
    puts("opened, initialised, ended and closed");
    return 0;
}
