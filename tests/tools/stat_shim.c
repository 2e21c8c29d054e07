/* A shim the command runs under (LD_PRELOAD) to see how often it asks what
 * a file is, and to change what it is between two of those questions, as
 * another program might: every stat of the name PELORIN_SHIM_STAT_NAME is
 * appended to the file PELORIN_SHIM_TRACE as a line "stat"; just after the
 * Nth stat of it returns, PELORIN_SHIM_FIFO_AFTER=N puts a FIFO in its
 * place, and PELORIN_SHIM_FILE_AFTER=N a regular file of 64 KiB of 'x'. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static int statCount = 0;

static void Trace(void) {
    const char* path = getenv("PELORIN_SHIM_TRACE");
    if (path == NULL) return;
    const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    ssize_t written = write(fd, "stat\n", 5);
    (void)written;
    close(fd);
}

static int AfterCount(const char* variable) {
    const char* text = getenv(variable);
    return text != NULL ? atoi(text) : 0;
}

static void PutFile(const char* name) {
    unlink(name);
    const int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return;
    char block[4096];
    memset(block, 'x', sizeof block);
    for (int i = 0; i < 16; ++i) {
        ssize_t written = write(fd, block, sizeof block);
        (void)written;
    }
    close(fd);
}

/* The file's kind changes after the stat has answered, so that the answer is stale. */
static void Changed(const char* name) {
    if (statCount == AfterCount("PELORIN_SHIM_FIFO_AFTER")) {
        unlink(name);
        mkfifo(name, 0644);
    }
    if (statCount == AfterCount("PELORIN_SHIM_FILE_AFTER")) PutFile(name);
}

int stat(const char* path, struct stat* info) {
    int (*real)(const char*, struct stat*) = (int (*)(const char*, struct stat*))dlsym(RTLD_NEXT, "stat");
    const int result = real(path, info);
    const char* watched = getenv("PELORIN_SHIM_STAT_NAME");
    if (watched != NULL && strcmp(path, watched) == 0) {
        ++statCount;
        Trace();
        Changed(path);
    }
    return result;
}
