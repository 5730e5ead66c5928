/* A tiny file system whose folder "slow" never finishes listing, so tests
 * can watch the walker and the watchdog give up on a folder that blocks.
 *
 *   /data.bin    regular file, 200,000 bytes, 204,800 allocated
 *   /small.txt   regular file, 100 bytes, 4,096 allocated
 *   /slow/       folder whose listing blocks until the helper is told to end
 *                (SIGTERM), or its parent dies, or 60 seconds have passed
 *
 * Usage: brightnook-stalling-fuse <mount point> [--stall-root | --held-links]
 * With --stall-root the root listing itself blocks. The helper runs in the
 * foreground; SIGTERM unmounts and ends it.
 *
 * With --held-links the tree is instead one file with two links, so a test
 * can watch a reader that is given up on inside one folder and later finishes
 * reading it, while another reader meets the other link:
 *
 *   /held/twin.bin    regular file, 200,000 bytes, 204,800 allocated, inode
 *                     10, 2 links
 *   /held/stuck       an entry whose attributes block until the helper gets
 *                     SIGUSR1, then fail
 *   /later/wait-NNN   600 entries whose attributes fail; until /held has been
 *                     read to its end and closed, each of them first waits up
 *                     to 0.1 seconds for that, so a reader of /later is never
 *                     silent for long
 *   /later/twin.bin   the other link of /held/twin.bin, listed last */
#define FUSE_USE_VERSION 31

#include <errno.h>
#include <stdatomic.h>
#include <fuse.h>
#include <fuse_lowlevel.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

static int stallRoot = 0;
static int heldLinks = 0;
static atomic_int released = 0;    /* SIGUSR1 came */
static atomic_int heldClosed = 0;  /* /held was read and closed */
enum { waitEntries = 600 };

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

static void release(int signal) {
    (void)signal;
    atomic_store(&released, 1);
}

/* Waits until `flag` is set, at most `steps` times 10 ms; ends early when the
 * helper is told to end. */
static void waitFor(atomic_int* flag, int steps) {
    struct fuse_session* session = fuse_get_session(fuse_get_context()->fuse);
    for (int i = 0; i < steps && !atomic_load(flag) && !fuse_session_exited(session); ++i) {
        struct timespec pause = {0, 10 * 1000 * 1000};
        nanosleep(&pause, NULL);
    }
}

static int heldLinksAttributes(const char* path, struct stat* st) {
    if (strcmp(path, "/") == 0 || strcmp(path, "/held") == 0 || strcmp(path, "/later") == 0) {
        st->st_mode = S_IFDIR | 0755;
        st->st_nlink = 2;
        st->st_ino = strcmp(path, "/") == 0 ? 1 : strcmp(path, "/held") == 0 ? 2 : 3;
        return 0;
    }
    if (strcmp(path, "/held/twin.bin") == 0 || strcmp(path, "/later/twin.bin") == 0) {
        st->st_mode = S_IFREG | 0644;
        st->st_nlink = 2;
        st->st_ino = 10;
        st->st_size = 200000;
        st->st_blocks = 400;
        return 0;
    }
    if (strcmp(path, "/held/stuck") == 0) {
        waitFor(&released, 60 * 100);
        return -EIO;
    }
    if (strncmp(path, "/later/wait-", 12) == 0) {
        waitFor(&heldClosed, 10);
        return -ENOENT;
    }
    return -ENOENT;
}

static int heldLinksFolder(const char* path, void* buffer, fuse_fill_dir_t fill) {
    fill(buffer, ".", NULL, 0, 0);
    fill(buffer, "..", NULL, 0, 0);
    if (strcmp(path, "/") == 0) {
        fill(buffer, "held", NULL, 0, 0);
        fill(buffer, "later", NULL, 0, 0);
    } else if (strcmp(path, "/held") == 0) {
        fill(buffer, "twin.bin", NULL, 0, 0);
        fill(buffer, "stuck", NULL, 0, 0);
    } else if (strcmp(path, "/later") == 0) {
        for (int i = 0; i < waitEntries; ++i) {
            char name[24];
            snprintf(name, sizeof name, "wait-%03d", i);
            fill(buffer, name, NULL, 0, 0);
        }
        fill(buffer, "twin.bin", NULL, 0, 0);
    } else {
        return -ENOENT;
    }
    return 0;
}

static int closeFolder(const char* path, struct fuse_file_info* info) {
    (void)info;
    if (heldLinks && strcmp(path, "/held") == 0) atomic_store(&heldClosed, 1);
    return 0;
}

/* With --held-links the inode numbers given here reach the reader, so both
 * links of twin.bin are one file to it; listings carry no attributes, so
 * those of each entry are asked for one by one, in order. */
static void* start(struct fuse_conn_info* connection, struct fuse_config* config) {
    if (heldLinks) {
        config->use_ino = 1;
        connection->want &= ~(unsigned)(FUSE_CAP_READDIRPLUS | FUSE_CAP_READDIRPLUS_AUTO);
    }
    return NULL;
}

static int getAttributes(const char* path, struct stat* st, struct fuse_file_info* info) {
    (void)info;
    memset(st, 0, sizeof *st);
    st->st_mtime = 1700000000;
    if (heldLinks) return heldLinksAttributes(path, st);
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
    if (heldLinks) return heldLinksFolder(path, buffer, fill);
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
    .init = start,
    .getattr = getAttributes,
    .readdir = readFolder,
    .releasedir = closeFolder,
};

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s <mount point> [--stall-root]\n", argv[0]);
        return 2;
    }
    stallRoot = argc > 2 && strcmp(argv[2], "--stall-root") == 0;
    heldLinks = argc > 2 && strcmp(argv[2], "--held-links") == 0;
    struct sigaction onRelease;
    memset(&onRelease, 0, sizeof onRelease);
    onRelease.sa_handler = release;
    sigaction(SIGUSR1, &onRelease, NULL);
    /* Never outlive the test that started us. */
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() == 1) return 1;
    char* args[] = {argv[0], "-f", "-o", "default_permissions,attr_timeout=0,entry_timeout=0,max_threads=16",
                    argv[1], NULL};
    return fuse_main(5, args, &operations, NULL);
}
