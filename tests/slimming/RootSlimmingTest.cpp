#include "core/slimming/RootSlimming.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace brightnook;

namespace {

RootSlimming::Request sample() {
    RootSlimming::Request request;
    request.kind = RootSlimming::Request::Kind::restore;
    // Every byte a path may hold, shell quotes and line feeds among them.
    request.folder = std::string("/Apps/it's \"here\"\n\xff\x01 end", 24);
    request.folderIdentity = {1, 2, 3};
    request.name = "Name'; rm -rf / #.app";
    request.app = {4, 5, 0};
    request.owner = "0:0";
    request.staging = ".Brightnook-root-ABC";
    request.originalPlace = "/home/u/.local/share/Trash/files/Name (original with Intel code)";
    request.originalPlaceIdentity = {6, 7, 8};
    request.original = {9, 10, 11};
    request.copyPlace = "/x\nrequest slim\nend";
    request.copyPlaceIdentity = {12, 13, 14};
    request.copy = SlimIdentity{15, 16, 17};
    request.files = {{"Contents/MacOS/Name", 1000, false}, {"Contents/Frameworks/A B/C\n", 5, true}};
    return request;
}

} // namespace

TEST(RootSlimming, RequestsTravelAsLinesOfWordsAndComeBackByteForByte) {
    RootSlimming::Request settle = sample();
    settle.kind = RootSlimming::Request::Kind::settle;
    settle.copy.reset();
    settle.files.clear();
    const std::vector<RootSlimming::Request> requests = {sample(), settle};
    const std::string text = RootSlimming::encode(requests);
    // Nothing a here-document or the shell could read as its own.
    for (const char c : text)
        EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' || c == '\n' || c == ':' || c == '-')
            << int(c);
    EXPECT_EQ(RootSlimming::decode(text), requests);
    EXPECT_EQ(RootSlimming::decode(""), std::vector<RootSlimming::Request>{});
}

TEST(RootSlimming, RequestsThatDoNotDecodeAreRefusedWhole) {
    const std::string good = RootSlimming::encode({sample()});
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"no end", good.substr(0, good.rfind("end"))},
        {"a request inside a request", "request slim\n" + good},
        {"an unknown kind", "request delete\nend\n"},
        {"an unknown line", "request slim\nremove x2f 1:2:3\nend\n"},
        {"a word too many", "request slim\nstaging x41 x42\nend\n"},
        {"a path not in hexadecimal", "request slim\nstaging /etc\nend\n"},
        {"upper-case hexadecimal", "request slim\nstaging x4A\nend\n"},
        {"half a byte", "request slim\nstaging x414\nend\n"},
        {"an identity that is not one", "request slim\nfolder x2f 1:2\nend\n"},
        {"a file without its flag", "request slim\nfile x41 10\nend\n"},
        {"a file with a size that is not a number", "request slim\nfile x41 ten 0\nend\n"},
        {"a line outside any request", "staging x41\n"},
    };
    for (const auto& [name, text] : cases) EXPECT_EQ(RootSlimming::decode(text), std::nullopt) << name;
}
