// The program of the app folders the update tests publish and install: a
// real executable of this machine, as a release's must be. Started, it
// writes "relaunched" and its arguments into "relaunched" in the folder
// that holds its app folder, so a test sees the relaunch.
#include <fstream>
#include <string>

#include <unistd.h>

int main(int argc, char** argv) {
    std::string self(4096, '\0');
    const ssize_t length = ::readlink("/proc/self/exe", self.data(), self.size());
    if (length <= 0) return 1;
    self.resize(static_cast<std::size_t>(length));
    const std::string app = self.substr(0, self.rfind('/'));
    std::ofstream out(app.substr(0, app.rfind('/')) + "/relaunched");
    out << "relaunched";
    for (int index = 1; index < argc; ++index) out << ' ' << argv[index];
    out << '\n';
    return out ? 0 : 1;
}
