/* bare_walk: the floor of a file walk, in plain C on one thread. Lists every
 * folder below the roots with getdents64 and takes each entry's size with one
 * fstatat relative to the folder's handle (links not followed, other file
 * systems not entered); prints the number of files and their bytes. */

#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static unsigned long long files, bytes;

static void walk(int dirfd, dev_t dev)
{
    char buf[32768];
    for (;;) {
        long got = getdents64(dirfd, buf, sizeof buf);
        if (got <= 0)
            break;
        for (long off = 0; off < got;) {
            struct dirent64* d = (struct dirent64*)(buf + off);
            off += d->d_reclen;
            const char* n = d->d_name;
            if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)))
                continue;
            if (d->d_type == DT_LNK)
                continue;
            struct stat st;
            if (fstatat(dirfd, n, &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            if (S_ISREG(st.st_mode)) {
                ++files;
                bytes += (unsigned long long)st.st_size;
            } else if (S_ISDIR(st.st_mode) && st.st_dev == dev) {
                int sub = openat(dirfd, n, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (sub >= 0) {
                    walk(sub, dev);
                    close(sub);
                }
            }
        }
    }
}

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        struct stat st;
        if (lstat(argv[i], &st) != 0 || !S_ISDIR(st.st_mode))
            continue;
        int fd = open(argv[i], O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;
        walk(fd, st.st_dev);
        close(fd);
    }
    printf("files: %llu bytes: %llu\n", files, bytes);
    return 0;
}
