/* Preloaded into a program under test (LD_PRELOAD): notes which file each thread's start function lies in
 * (pthread_create passes through here), and when a process ends, after the program's own clean-up, writes
 * every thread still alive into "<VELMORA_THREAD_CENSUS>.<pid>", one line each: "<tid> <name> <file of its
 * start function>" ("?" when it started before this library). The processes the program starts inherit the
 * preload and write files of their own. Built without sanitizers; an ASan program needs
 * verify_asan_link_order=0. */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

enum { kMaxThreads = 4096 };

struct Owner {
    pid_t tid;
    const char* file;
};

static pthread_mutex_t g_mutex = PTHREAD_MUTEX_INITIALIZER;
static struct Owner g_owners[kMaxThreads];
static int g_count;

struct Start {
    void* (*routine)(void*);
    void* argument;
    const char* file;
};

static void* started(void* data) {
    struct Start start = *(struct Start*)data;
    free(data);
    pthread_mutex_lock(&g_mutex);
    if (g_count < kMaxThreads) g_owners[g_count++] = (struct Owner){(pid_t)syscall(SYS_gettid), start.file};
    pthread_mutex_unlock(&g_mutex);
    return start.routine(start.argument);
}

int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*routine)(void*), void* argument) {
    static int (*real)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    if (!real) real = (int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*))dlsym(RTLD_NEXT, "pthread_create");
    struct Start* start = malloc(sizeof *start);
    if (!start) return real(thread, attr, routine, argument);
    Dl_info info;
    start->routine = routine;
    start->argument = argument;
    start->file = dladdr((void*)routine, &info) && info.dli_fname && *info.dli_fname ? info.dli_fname : "(program)";
    int error = real(thread, attr, started, start);
    if (error) free(start);
    return error;
}

static const char* owner_of(pid_t tid) {
    const char* file = "?";
    pthread_mutex_lock(&g_mutex);
    for (int i = 0; i < g_count; ++i) {
        if (g_owners[i].tid == tid) file = g_owners[i].file;   /* the last record of a reused id wins */
    }
    pthread_mutex_unlock(&g_mutex);
    const char* slash = strrchr(file, '/');
    return slash ? slash + 1 : file;
}

__attribute__((destructor)) static void velmora_thread_census(void) {
    const char* path = getenv("VELMORA_THREAD_CENSUS");
    if (!path || !*path) return;
    char file_name[4096];
    snprintf(file_name, sizeof file_name, "%s.%d", path, (int)getpid());
    FILE* out = fopen(file_name, "w");
    if (!out) return;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks) {
        struct dirent* entry;
        while ((entry = readdir(tasks)) != NULL) {
            if (entry->d_name[0] == '.') continue;
            char file[128], name[64] = "";
            snprintf(file, sizeof file, "/proc/self/task/%s/comm", entry->d_name);
            int fd = open(file, O_RDONLY);
            if (fd >= 0) {
                ssize_t n = read(fd, name, sizeof name - 1);
                close(fd);
                if (n > 0) name[n] = '\0';
                name[strcspn(name, "\n")] = '\0';
            }
            fprintf(out, "%s %s %s\n", entry->d_name, name, owner_of((pid_t)atoi(entry->d_name)));
        }
        closedir(tasks);
    }
    fclose(out);
}
