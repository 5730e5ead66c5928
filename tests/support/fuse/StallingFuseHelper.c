/* A tiny file system whose folder "slow" never finishes listing, so tests
 * can watch the walker and the watchdog give up on a folder that blocks.
 *
 *   /data.bin    regular file, 200,000 bytes, 204,800 allocated
 *   /small.txt   regular file, 100 bytes, 4,096 allocated
 *   /slow/       folder whose listing blocks until the helper is told to end
 *                (SIGTERM), or its parent dies, or 60 seconds have passed
 *
 * Usage: brightnook-stalling-fuse <mount point> [--stall-root]
 * With --stall-root the root listing itself blocks. The helper runs in the
 * foreground; SIGTERM unmounts and ends it. */
#define FUSE_USE_VERSION 31

#include <errno.h>
#include <fuse.h>
#include <fuse_lowlevel.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

static int stallRoot = 0;

/* Ended while a listing blocks, libfuse leaves that request's buffer behind;
 * in a sanitizer build that is not ours to report. */
const char* __asan_default_options(void);
const char* __asan_default_options(void) {
    return "detect_leaks=0";
}

static int stall(void) {
    struct fuse_session* session = fuse_get_session(fuse_get_context()->fuse);
    for (int i = 0; i < 60 * 20 && !fuse_session_exited(session); ++i) {
        struct timespec pause = {0, 50 * 1000 * 1000};
        nanosleep(&pause, NULL);
    }
    return -EIO;
}

static int getAttributes(const char* path, struct stat* st, struct fuse_file_info* info) {
    (void)info;
    memset(st, 0, sizeof *st);
    st->st_mtime = 1700000000;
    if (strcmp(path, "/") == 0 || strcmp(path, "/slow") == 0) {
        st->st_mode = S_IFDIR | 0755;
        st->st_nlink = 2;
        st->st_ino = strcmp(path, "/") == 0 ? 1 : 2;
        return 0;
    }
    if (strcmp(path, "/data.bin") == 0) {
        st->st_mode = S_IFREG | 0644;
        st->st_nlink = 1;
        st->st_ino = 3;
        st->st_size = 200000;
        st->st_blocks = 400;
        return 0;
    }
    if (strcmp(path, "/small.txt") == 0) {
        st->st_mode = S_IFREG | 0644;
        st->st_nlink = 1;
        st->st_ino = 4;
        st->st_size = 100;
        st->st_blocks = 8;
        return 0;
    }
    return -ENOENT;
}

static int readFolder(const char* path, void* buffer, fuse_fill_dir_t fill, off_t offset,
                      struct fuse_file_info* info, enum fuse_readdir_flags flags) {
    (void)offset;
    (void)info;
    (void)flags;
    if (strcmp(path, "/slow") == 0 || (stallRoot && strcmp(path, "/") == 0)) return stall();
    if (strcmp(path, "/") != 0) return -ENOENT;
    fill(buffer, ".", NULL, 0, 0);
    fill(buffer, "..", NULL, 0, 0);
    fill(buffer, "data.bin", NULL, 0, 0);
    fill(buffer, "small.txt", NULL, 0, 0);
    fill(buffer, "slow", NULL, 0, 0);
    return 0;
}

static const struct fuse_operations operations = {
    .getattr = getAttributes,
    .readdir = readFolder,
};

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s <mount point> [--stall-root]\n", argv[0]);
        return 2;
    }
    stallRoot = argc > 2 && strcmp(argv[2], "--stall-root") == 0;
    /* Never outlive the test that started us. */
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() == 1) return 1;
    char* args[] = {argv[0], "-f", "-o", "default_permissions,attr_timeout=0,entry_timeout=0,max_threads=16",
                    argv[1], NULL};
    return fuse_main(5, args, &operations, NULL);
}
