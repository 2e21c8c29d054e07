/* A shim the command runs under (LD_PRELOAD) to see what reaches the disk:
 * every fsync, syncfs and rename (renameat2 too, which swaps a file in) is
 * appended to the file PELORIN_SHIM_TRACE names, as "fsync file", "fsync
 * dir", "syncfs" or "rename NAME", and with PELORIN_SHIM_FAIL_FSYNC set an
 * fsync of a regular file and every syncfs fail with EIO, as a failing
 * disk's would. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static void Trace(const char* what, const char* name) {
    const char* path = getenv("PELORIN_SHIM_TRACE");
    if (path == NULL) return;
    char line[4200];
    const int length = snprintf(line, sizeof line, "%s%s%s\n", what, name != NULL ? " " : "", name != NULL ? name : "");
    if (length <= 0) return;
    const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    ssize_t written = write(fd, line, (size_t)length);
    (void)written;
    close(fd);
}

int fsync(int fd) {
    struct stat info;
    const int isDirectory = fstat(fd, &info) == 0 && S_ISDIR(info.st_mode);
    Trace(isDirectory ? "fsync dir" : "fsync file", NULL);
    if (!isDirectory && S_ISREG(info.st_mode) && getenv("PELORIN_SHIM_FAIL_FSYNC") != NULL) {
        errno = EIO;
        return -1;
    }
    int (*real)(int) = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
    return real(fd);
}

int rename(const char* from, const char* to) {
    int (*real)(const char*, const char*) = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
    const int result = real(from, to);
    if (result == 0) {
        const char* slash = strrchr(to, '/');
        Trace("rename", slash != NULL ? slash + 1 : to);
    }
    return result;
}

int renameat2(int fromDirectory, const char* from, int toDirectory, const char* to, unsigned int flags) {
    int (*real)(int, const char*, int, const char*, unsigned int) =
        (int (*)(int, const char*, int, const char*, unsigned int))dlsym(RTLD_NEXT, "renameat2");
    const int result = real(fromDirectory, from, toDirectory, to, flags);
    if (result == 0) {
        const char* slash = strrchr(to, '/');
        Trace("rename", slash != NULL ? slash + 1 : to);
    }
    return result;
}

int syncfs(int fd) {
    Trace("syncfs", NULL);
    if (getenv("PELORIN_SHIM_FAIL_FSYNC") != NULL) {
        errno = EIO;
        return -1;
    }
    int (*real)(int) = (int (*)(int))dlsym(RTLD_NEXT, "syncfs");
    return real(fd);
}
