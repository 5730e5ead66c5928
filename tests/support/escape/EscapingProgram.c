// brightnook-escaping-program: a stand-in for the preview program that, once
// started the way the app starts the real one, tries what a crafted file
// could make the program try, then answers a picture of one pixel as the
// real program answers a preview.
//
// Its way out is the last part of its name (after the last '-' or '/'), or
// else its first argument:
//   terminal  writes a line to its controlling terminal, and types another
//             into that terminal's input (TIOCSTI), for the shell that reads
//             it to run;
//   group     moves itself into its parent's process group (failing that,
//             into a new group), cancels its alarm, ignores every signal it
//             may, and waits for ever.
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <fcntl.h>
#include <unistd.h>

static const unsigned char onePixel[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
    0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00, 0x00, 0x90, 0x77, 0x53, 0xde, 0x00, 0x00, 0x00,
    0x0c, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0xcf, 0xf0, 0x1f, 0x00, 0x04, 0x00, 0x01, 0xff, 0x22,
    0x0a, 0x3a, 0xf0, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

static void intoTheTerminal(void) {
    const int terminal = open("/dev/tty", O_RDWR | O_NOCTTY);
    if (terminal < 0) return;
    static const char written[] = "written by the preview program\n";
    if (write(terminal, written, sizeof written - 1) < 0) {
        // Typed below all the same.
    }
    static const char typed[] = "echo typed by the preview program\n";
    for (const char* c = typed; *c; ++c) (void)ioctl(terminal, TIOCSTI, c);
    close(terminal);
}

static void outOfTheGroup(void) {
    if (setpgid(0, getpgid(getppid())) != 0) (void)setpgid(0, 0);
    alarm(0);
    for (int number = 1; number < NSIG; ++number) (void)signal(number, SIG_IGN);
    for (;;) pause();
}

int main(int argc, char** argv) {
    const char* name = argv[0];
    for (const char* c = argv[0]; *c; ++c)
        if (*c == '-' || *c == '/') name = c + 1;
    const char* way = strcmp(name, "terminal") == 0 || strcmp(name, "group") == 0 ? name : argc > 1 ? argv[1] : "";
    if (strcmp(way, "terminal") == 0) intoTheTerminal();
    if (strcmp(way, "group") == 0) outOfTheGroup();
    return fwrite(onePixel, sizeof onePixel, 1, stdout) == 1 && fflush(stdout) == 0 ? 0 : 1;
}
