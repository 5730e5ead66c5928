/* Mounts a read-only view of a folder tree at another path in which the
 * files of one owner (user and group) appear as another's, so that an
 * ordinary account reads a private checkout without any mode changing on
 * disk. Run by scripts/as-user inside its mount namespace; needs root and a
 * kernel and file system with idmapped mounts (Linux 5.12 and later).
 *
 * Usage: as-user-view SOURCE TARGET FROM-UID FROM-GID TO-UID TO-GID
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <linux/mount.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

static int writeFile(const char* path, const char* text) {
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    const ssize_t length = (ssize_t)strlen(text);
    const ssize_t written = write(fd, text, (size_t)length);
    close(fd);
    return written == length ? 0 : -1;
}

/* A user namespace whose one uid and one gid map `from` to `to`, held by a
 * child until the parent has opened it; its file descriptor, or -1. */
static int userNamespace(const char* fromUid, const char* fromGid, const char* toUid, const char* toGid, pid_t* child) {
    int ready[2];
    int hold[2];
    if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(hold, O_CLOEXEC) != 0) return -1;
    *child = fork();
    if (*child < 0) return -1;
    if (*child == 0) {
        char byte = unshare(CLONE_NEWUSER) == 0 ? 1 : 0;
        close(ready[0]);
        close(hold[1]);
        (void)!write(ready[1], &byte, 1);
        (void)!read(hold[0], &byte, 1); /* ends when the parent closes its end */
        _exit(0);
    }
    close(ready[1]);
    close(hold[0]);
    char byte = 0;
    int fd = -1;
    if (read(ready[0], &byte, 1) == 1 && byte == 1) {
        char path[64];
        char map[128];
        snprintf(path, sizeof path, "/proc/%d/setgroups", (int)*child);
        writeFile(path, "deny");
        snprintf(path, sizeof path, "/proc/%d/uid_map", (int)*child);
        snprintf(map, sizeof map, "%s %s 1\n", fromUid, toUid);
        if (writeFile(path, map) == 0) {
            snprintf(path, sizeof path, "/proc/%d/gid_map", (int)*child);
            snprintf(map, sizeof map, "%s %s 1\n", fromGid, toGid);
            if (writeFile(path, map) == 0) {
                snprintf(path, sizeof path, "/proc/%d/ns/user", (int)*child);
                fd = open(path, O_RDONLY | O_CLOEXEC);
            }
        }
    } else {
        errno = EPERM;
    }
    close(ready[0]);
    close(hold[1]);
    return fd;
}

int main(int argc, char** argv) {
    if (argc != 7) {
        fprintf(stderr, "usage: as-user-view SOURCE TARGET FROM-UID FROM-GID TO-UID TO-GID\n");
        return 2;
    }
    pid_t child = -1;
    const int userns = userNamespace(argv[3], argv[4], argv[5], argv[6], &child);
    const int saved = errno;
    if (child > 0) waitpid(child, NULL, 0);
    if (userns < 0) {
        fprintf(stderr, "as-user-view: cannot make a user namespace: %s\n", strerror(saved));
        return 1;
    }
    const int tree = (int)syscall(SYS_open_tree, AT_FDCWD, argv[1], OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC | AT_RECURSIVE);
    if (tree < 0) {
        fprintf(stderr, "as-user-view: cannot open %s: %s\n", argv[1], strerror(errno));
        return 1;
    }
    struct mount_attr attributes;
    memset(&attributes, 0, sizeof attributes);
    attributes.attr_set = MOUNT_ATTR_IDMAP | MOUNT_ATTR_RDONLY;
    attributes.userns_fd = (__u64)userns;
    if (syscall(SYS_mount_setattr, tree, "", AT_EMPTY_PATH | AT_RECURSIVE, &attributes, sizeof attributes) != 0) {
        fprintf(stderr, "as-user-view: no idmapped mount of %s here: %s\n", argv[1], strerror(errno));
        return 1;
    }
    if (syscall(SYS_move_mount, tree, "", AT_FDCWD, argv[2], MOVE_MOUNT_F_EMPTY_PATH) != 0) {
        fprintf(stderr, "as-user-view: cannot mount the view on %s: %s\n", argv[2], strerror(errno));
        return 1;
    }
    return 0;
}
