#include "core/removal/RootScript.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <system_error>
#include <unistd.h>

namespace brightnook::RootScript {

// chown lives in /bin on this system. `inside` and `here` add a sentinel to
// what pwd prints, so that a folder whose name ends in a line feed still
// compares whole ($(...) strips trailing line feeds).
//
// `carry`, `bring` and `erase` fix the folders they work in before acting:
// they change into one folder and hold the other open (descriptor 3, reached as
// /proc/self/fd/3), and check each against the device and inode it had when the
// script was written, so that swapping a folder higher up for a link changes
// nothing once the check passed.
//
// Items only ever move by rename: both folders must lie on the same mount
// (`same` compares the mount ids of two open folders), so mv never falls back
// to copying and deleting; where mv knows --no-copy it is told so as well.
//
// A carrier lies in the user's Trash, where the user may rename what it holds
// at any moment. Before root checks the item in a carrier it makes the carrier
// its own for the moment (`hold`: root's, 0700, held open), so that nobody else
// can change what the carrier holds between the check and the move or the
// deletion; `unhold` hands the carrier back to the owner of the folder it lies
// in. A kill in between leaves the item where its record says, in a carrier
// that root still owns and that notes so itself: the next `bring`, `erase` or
// `giveback` of it goes on from there. (`take` and `give` do the same without
// the note, for work that never outlives the script.)
const std::string_view prelude =
    "move() { [ ! -e \"$2\" ] && [ ! -L \"$2\" ] && /bin/mv -n -- \"$1\" \"$2\" && [ ! -e \"$1\" ] && [ ! -L \"$1\" ]; "
    "}; "
    "own() { /usr/bin/find -P \"$2\" \\( -type d -o -links 1 \\) -exec /bin/chown -h \"$1\" {} + ; }; "
    "inside() { _p=$(cd -P -- \"$1\" && /bin/pwd -P && echo .) && _p=${_p%.} && [ \"${_p%?}\" = \"$1\" ]; }; "
    "ident() { case $2 in *:*:*) _f=%d:%i:%.9W ;; *) _f=%d:%i ;; esac; "
    "[ \"$(/usr/bin/stat -c \"$_f\" -- \"$1\")\" = \"$2\" ]; }; "
    "here() { _p=$(/bin/pwd -P && echo .) && _p=${_p%.} && [ \"${_p%?}\" = \"$1\" ] && { [ -z \"$2\" ] || ident . "
    "\"$2\"; }; }; "
    "case $(/bin/mv --help 2>/dev/null) in *--no-copy*) _nc=--no-copy ;; *) _nc= ;; esac; "
    "_me=$(/usr/bin/id -u); "
    "rn() { /bin/mv -n -T $_nc -- \"$1\" \"$2\"; }; "
    "mnt() { /bin/sed -n 's/^mnt_id:[[:space:]]*//p' \"/proc/self/fdinfo/$1\"; }; "
    "same() { _a=$(mnt \"$1\") && _b=$(mnt \"$2\") && [ -n \"$_a\" ] && [ \"$_a\" = \"$_b\" ]; }; "
    "take() { _o=$(/usr/bin/stat -L -c %u:%g:%a \"/proc/self/fd/$1\") && { [ \"${_o%%:*}\" = \"$_me\" ] || "
    "/bin/chown 0:0 \"/proc/self/fd/$1\"; } && /bin/chmod 0700 \"/proc/self/fd/$1\"; }; "
    "give() { { [ \"${_o%%:*}\" = \"$_me\" ] || /bin/chown \"${_o%:*}\" \"/proc/self/fd/$1\"; }; "
    "/bin/chmod \"${_o##*:}\" \"/proc/self/fd/$1\"; }; "
    "carry() { ( cd -P -- \"$5\" && here \"$5\" \"$6\" && exec 3< . && cd -P -- \"$1\" && here \"$1\" \"$2\" && "
    "exec 4< . && same 3 4 && ident \"./$3\" \"$4\" && rn \"./$3\" \"/proc/self/fd/3/$3\" && [ ! -e \"./$3\" ] && "
    "[ ! -L \"./$3\" ] ); }; "
    "bring() { ( cd -P -- \"$1\" && here \"$1\" \"$2\" && exec 3< . && { [ -z \"$7\" ] || ( cd -P -- \"$7\" && "
    "here \"$7\" && /bin/mkdir -p -- \"./$8\" ); } && cd -P -- \"$5\" && here \"$5\" && exec 4< . && same 3 4 && { "
    "hold 3 && ident \"/proc/self/fd/3/$3\" "
    "\"$4\" && rn \"/proc/self/fd/3/$3\" \"./$6\" && [ ! -e \"/proc/self/fd/3/$3\" ] && [ ! -L "
    "\"/proc/self/fd/3/$3\" ] && { ident \"./$6\" \"$4\" || { rn \"./$6\" \"/proc/self/fd/3/$3\"; false; }; }; "
    "_r=$?; unhold 3; exit $_r; } ); }; "
    "erase() { ( cd -P -- \"$1\" && here \"$1\" && cd -P -- \"./$2\" && here \"$1/$2\" \"$3\" && exec 3< . && "
    "{ hold 3 && ident \"./$4\" \"$5\" && /bin/rm -rf --one-file-system -- \"./$4\" && [ ! -e \"./$4\" ] && [ ! "
    "-L \"./$4\" ]; _r=$?; unhold 3; exit $_r; } ); }; "
    // A carrier root holds carries a note of it: a folder of root's named
    // ".held-by-brightnook=<its identity>=<mode to give back>", made while the
    // carrier was still the user's (mkdir: nothing the user put there is
    // taken for it). Only root can make such a folder, and it names the
    // carrier it lies in, so a folder of root's that the user moved into the
    // Trash is never mistaken for one root took.
    "noted() { _d=/proc/self/fd/$1; _i=$(/usr/bin/stat -L -c %d:%i:%.9W -- \"$_d\") || return 1; for _n in "
    "\"$_d\"/.held-by-brightnook=*; do _n=${_n##*/}; case ${_n#.held-by-brightnook=} in \"$_i=\"[0-7][0-7][0-7]) ;; "
    "*) continue ;; esac; [ -d \"$_d/$_n\" ] && [ ! -L \"$_d/$_n\" ] && [ \"$(/usr/bin/stat -c %u -- \"$_d/$_n\")\" "
    "= \"$_me\" ] && _k=$_n && return 0; done; return 1; }; "
    "hold() { _g=; _d=/proc/self/fd/$1; if noted \"$1\"; then _g=${_k##*=}; else [ -n \"$_i\" ] && _g=$(/usr/bin/stat "
    "-L -c %a -- "
    "\"$_d\") && _g=$(printf %03o $((0$_g & 0755))) && _k=.held-by-brightnook=$_i=$_g && /bin/mkdir "
    "-m 0700 -- \"$_d/$_k\" || { _g=; return 1; }; fi; { [ \"$(/usr/bin/stat -L -c %u -- \"$_d\")\" = \"$_me\" ] || "
    "/bin/chown 0:0 -- \"$_d\"; } && /bin/chmod 0700 -- \"$_d\"; }; "
    "unhold() { _d=/proc/self/fd/$1; [ -n \"$_g\" ] || { noted \"$1\" && _g=${_k##*=}; } || return 1; "
    "_u=$(/usr/bin/stat "
    "-c %u:%g -- \"$_d/..\") && { [ \"$(/usr/bin/stat -L -c %u:%g -- \"$_d\")\" = \"$_u\" ] || /bin/chown -- \"$_u\" "
    "\"$_d\"; } && /bin/chmod -- \"$_g\" \"$_d\" && { ! noted \"$1\" || /bin/rmdir -- \"$_d/$_k\"; }; }; "
    "giveback() { ( cd -P -- \"$1\" && here \"$1\" && cd -P -- \"./$2\" && here \"$1/$2\" && exec 3< . && noted 3 && "
    "_g=${_k##*=} && unhold 3 ) ; }; "
    // A cut inside an earlier `mktrash` of the same trash left its temporary
    // folder at the volume's top, root's or the owner's, where the user may not
    // remove it: `droptemp` drops such folders that are empty or hold nothing
    // but empty files/ and info/ (rmdir only, inside the folder entered
    // without links), and only under that trash's own name; `mktrash` does so
    // first.
    "droptemp() { case $2 in [0-9]*:[0-9]*) ;; *) return 1 ;; esac; for _l in \"$1\".??????; do [ -d \"$_l\" ] && [ ! "
    "-L \"$_l\" ] || continue; case $(/usr/bin/stat -c %u -- \"$_l\") in 0|\"${2%%:*}\") ;; *) continue ;; esac; ( cd "
    "-P -- "
    "\"$_l\" && here \"$_l\" && for _s in files info; do [ ! -e \"$_s\" ] && [ ! -L \"$_s\" ] || /bin/rmdir -- "
    "\"./$_s\" "
    "|| exit 1; done ) && /bin/rmdir -- \"$_l\"; done 2>/dev/null; true; }; "
    // An action's notes say what a kill may leave half done in the Trash,
    // and their process holds them while it lives; a script outlives a killed
    // app, so it holds their folder shared itself for as long as it runs
    // (descriptor 9, opened as a folder only), and settling leaves the
    // carriers to it meanwhile. Without the lock the script goes on all the same.
    "keepnotes() { { command exec 9< \"$1/\"; } 2>/dev/null && /usr/bin/flock -s -w 10 9 2>/dev/null; }; "
    // Our processes make and write an info file with the info folder of its
    // trash held shared, and settling takes that lock alone: what a script
    // makes in a trash it made is made through the folders it holds
    // (descriptors 8 and 7), the very info/ and files/ of that trash (the
    // user, who owns the trash, may have swapped either for a link), with
    // info/ held shared all the while; `exec 7<&- 8<&-` lets them go.
    "opentrash() { { command exec 8< \"$1/info/\" 7< \"$1/files/\"; } 2>/dev/null && ( cd -P -- /proc/self/fd/8 && "
    "here \"$1/info\" ) && ( cd -P -- /proc/self/fd/7 && here \"$1/files\" ) && /usr/bin/flock -s -w 10 8 "
    "2>/dev/null; }; "
    "mktrash() { case $2 in [0-9]*:[0-9]*) ;; *) return 1 ;; esac; droptemp \"$1\" \"$2\"; _m=$(/bin/mktemp -d -- "
    "\"$1.XXXXXX\") && /bin/mkdir "
    "-m 0700 -- \"$_m/files\" \"$_m/info\" && "
    "/bin/chown -h \"$2\" -- \"$_m\" \"$_m/files\" \"$_m/info\" && rn \"$_m\" \"$1\" && [ ! -e \"$_m\" ] || { "
    "/bin/rm -rf --one-file-system -- \"$_m\"; false; }; }; ";

std::string quote(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out.push_back(c);
    }
    out.push_back('\'');
    return out;
}

std::string identityWord(std::uint64_t device, std::uint64_t inode, std::int64_t birth) {
    std::string word = std::to_string(device) + ":" + std::to_string(inode);
    if (birth > 0) {
        std::string nanoseconds = std::to_string(birth % 1000000000);
        word += ":" + std::to_string(birth / 1000000000) + "." + std::string(9 - nanoseconds.size(), '0') + nanoseconds;
    }
    return word;
}

std::string freshUUID() {
    // Seeded anew in a forked child, which would otherwise draw the very
    // names its parent draws next.
    thread_local std::mt19937_64 generator;
    thread_local pid_t seededIn = 0;
    if (seededIn != ::getpid()) {
        std::random_device device;
        std::seed_seq seed{device(), device(), device(), device()};
        generator.seed(seed);
        seededIn = ::getpid();
    }
    std::uniform_int_distribution<int> nibble(0, 15);
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (int i = 0; i < 32; ++i) {
        if (i == 8 || i == 12 || i == 16 || i == 20) out.push_back('-');
        int value = nibble(generator);
        if (i == 12) value = 4;               // version 4
        if (i == 16) value = 8 | (value & 3); // variant 10xx
        out.push_back(hex[value]);
    }
    return out;
}

Outcome<std::string> makeFolder(const SystemPaths& paths) {
    if (!paths.trashOverride) {
        std::string pattern = "/var/tmp/Brightnook.XXXXXX";
        if (!::mkdtemp(pattern.data())) {
            int code = errno > 0 ? errno : EIO;
            return RemovalError::fromCode({code, std::generic_category()});
        }
        return pattern;
    }
    std::string folder = appendingPath(paths.supportDirectory(), "Work-" + freshUUID());
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return RemovalError::fromCode(error);
    return folder;
}

} // namespace brightnook::RootScript
