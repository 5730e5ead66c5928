// The manifest's JSON form, strict Base64, the signed message and Ed25519.
#include "core/update/Base64.h"
#include "core/update/UpdateSignature.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>

namespace brightnook {
namespace {

// Reads two hex digits per byte; an empty string gives empty bytes, which the first vector's empty
// message relies on.
std::string fromHex(std::string_view hex) {
    std::string bytes;
    for (std::size_t index = 0; index + 1 < hex.size(); index += 2)
        bytes.push_back(static_cast<char>(std::stoi(std::string(hex.substr(index, 2)), nullptr, 16)));
    return bytes;
}

// RFC 8032, section 7.1, tests 1 to 3.
struct Vector {
    const char* secret;
    const char* publicKey;
    const char* message;
    const char* signature;
};
// Each row pairs a private key with its public key, a hex message and the expected signature; the
// rows are checked byte for byte, so any change in key derivation or signing shows up.
const Vector rfc8032[] = {
    {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe246"
     "55141438e7a100b"},
    {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb"
     "00d291612bb0c00"},
    {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc"
     "027beceea1ec40a"},
};

// Each vector checks that the public key is derived from the private key, that signing is
// deterministic, and that verification accepts the result.
TEST(UpdateSignature, MatchesTheRfc8032Vectors) {
    for (const Vector& vector : rfc8032) {
        const std::string secret = fromHex(vector.secret);
        const std::string message = fromHex(vector.message);
        EXPECT_EQ(UpdateSignature::publicKey(secret), fromHex(vector.publicKey));
        EXPECT_EQ(UpdateSignature::signMessage(message, secret), fromHex(vector.signature));
        EXPECT_TRUE(UpdateSignature::verifyMessage(message, fromHex(vector.signature), fromHex(vector.publicKey)));
        std::string flipped = fromHex(vector.signature);
        // Byte 10 falls in the first 32 bytes of the 64-byte signature, so this flips one bit of
        // the R point; a single bit change must be rejected.
        flipped[10] = static_cast<char>(flipped[10] ^ 1);
        EXPECT_FALSE(UpdateSignature::verifyMessage(message, flipped, fromHex(vector.publicKey)));
    }
}

// The fields are version, build, size, a 64-character lowercase digest, minimumSystem, notes and
// an empty signature, in the order the aggregate initialiser takes them.
UpdateManifest sample() { return {"2.0", 42, 123456, std::string(64, 'a'), "2.31", std::string("Fixes."), ""}; }

class SignedManifest : public ::testing::Test {
protected:
    // Each test gets a fresh key pair; the dereferences assume derivation and signing succeed for
    // a key from newPrivateKey.
    std::string secret = UpdateSignature::newPrivateKey();
    std::string key = *UpdateSignature::publicKey(secret);
    UpdateManifest manifest = *UpdateSignature::sign(sample(), secret);
};

TEST_F(SignedManifest, AnyCoveredChangeBreaksTheSignature) {
    ASSERT_TRUE(UpdateSignature::verify(manifest, key));
    // Each entry either changes one field the signed message covers or makes the signature text
    // malformed; every one must make verify fail on its own.
    const std::vector<std::pair<const char*, std::function<void(UpdateManifest&)>>> tampers = {
        {"version", [](UpdateManifest& m) { m.version = "2.1"; }},
        {"build", [](UpdateManifest& m) { m.build = 43; }},
        {"negative build", [](UpdateManifest& m) { m.build = -42; }},
        {"size", [](UpdateManifest& m) { m.size += 1; }},
        {"sha256", [](UpdateManifest& m) { m.sha256[0] = 'b'; }},
        {"minimumSystem", [](UpdateManifest& m) { m.minimumSystem = "2.30"; }},
        {"notes", [](UpdateManifest& m) { m.notes = "Fixes!"; }},
        {"notes dropped", [](UpdateManifest& m) { m.notes.reset(); }},
        {"line break in signature", [](UpdateManifest& m) { m.signature.insert(40, "\n"); }},
        {"character outside Base64", [](UpdateManifest& m) { m.signature[5] = '-'; }},
        {"signature one byte short",
         [](UpdateManifest& m) { m.signature = encodeBase64(decodeBase64(m.signature)->substr(1)); }},
        {"signature one byte long",
         [](UpdateManifest& m) { m.signature = encodeBase64(*decodeBase64(m.signature) + "x"); }},
        {"empty signature", [](UpdateManifest& m) { m.signature.clear(); }},
    };
    for (const auto& [name, tamper] : tampers) {
        // Each tamper starts from an untouched copy of the verified manifest, so a failure is due
        // to that single change alone.
        UpdateManifest changed = manifest;
        tamper(changed);
        EXPECT_FALSE(UpdateSignature::verify(changed, key)) << name;
    }
    // Another key, and keys of the wrong length.
    EXPECT_FALSE(UpdateSignature::verify(manifest, *UpdateSignature::publicKey(UpdateSignature::newPrivateKey())));
    // Public keys must be exactly 32 bytes; a key one byte short or one byte long is refused, not
    // truncated or padded.
    EXPECT_FALSE(UpdateSignature::verify(manifest, key.substr(1)));
    EXPECT_FALSE(UpdateSignature::verify(manifest, key + "x"));
    // A private key of the wrong length makes sign and publicKey return an empty result instead of
    // a manifest or key.
    EXPECT_FALSE(UpdateSignature::sign(sample(), secret.substr(1)));
    EXPECT_FALSE(UpdateSignature::publicKey(secret + "x"));
}

TEST_F(SignedManifest, CaseOfDigestAndAbsentOrEmptyNotesSignTheSameMessage) {
    UpdateManifest upper = manifest;
    // The message lowercases the digest, so an uppercase digest verifies against a signature made
    // over the lowercase one.
    upper.sha256 = std::string(64, 'A');
    EXPECT_TRUE(UpdateSignature::verify(upper, key));

    UpdateManifest withoutNotes = sample();
    withoutNotes.notes.reset();
    UpdateManifest emptyNotes = sample();
    emptyNotes.notes = "";
    // Absent notes and empty notes both give the digest of an empty string on the last line, so
    // they sign the same message.
    EXPECT_EQ(UpdateSignature::message(withoutNotes), UpdateSignature::message(emptyNotes));
    emptyNotes.signature = UpdateSignature::sign(withoutNotes, secret)->signature;
    EXPECT_TRUE(UpdateSignature::verify(emptyNotes, key));
    // Manifests still compare unequal, because equality tells an empty optional apart from an
    // empty string.
    EXPECT_NE(withoutNotes, emptyNotes);
}

TEST(UpdateSignature, MessageHasEightLinesInOrder) {
    UpdateManifest manifest = sample();
    manifest.sha256 = "ABCdef";
    manifest.build = -7;
    // The eight lines are a format header, the bundle ID, version, build, size, lowercased digest,
    // minimumSystem and the notes' SHA-256; the last line has no trailing newline, and hashing the
    // notes keeps their own line breaks out of the message.
    EXPECT_EQ(UpdateSignature::message(manifest),
              "Brightnook Update v01\ncom.oakhollow.brightnook\n2.0\n-7\n123456\nabcdef\n2.31\n" +
                  UpdateSignature::sha256("Fixes."));
    // sha256 returns 64 lowercase hex characters, not raw bytes.
    EXPECT_EQ(UpdateSignature::sha256(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(UpdateSignature, HashesFilesInChunks) {
    test::TempDir dir;
    std::error_code error;
    test::writeFile(dir / "empty", "");
    // An empty file, exactly one mebibyte, and one mebibyte plus two bytes must all hash like the
    // same bytes held in memory.
    EXPECT_EQ(UpdateSignature::sha256OfFile(dir / "empty", error), UpdateSignature::sha256(""));
    const std::string mebibyte(1 << 20, 'x');
    test::writeFile(dir / "exact", mebibyte);
    EXPECT_EQ(UpdateSignature::sha256OfFile(dir / "exact", error), UpdateSignature::sha256(mebibyte));
    test::writeFile(dir / "more", mebibyte + "yz");
    EXPECT_EQ(UpdateSignature::sha256OfFile(dir / "more", error), UpdateSignature::sha256(mebibyte + "yz"));
    EXPECT_FALSE(UpdateSignature::sha256OfFile(dir / "missing", error));
    // A missing file gives an empty result and sets error to no_such_file_or_directory.
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);
    // A directory also gives an empty result.
    EXPECT_FALSE(UpdateSignature::sha256OfFile(dir.path(), error));
}

TEST(Base64, DecodesOnlyCanonicalText) {
    EXPECT_EQ(decodeBase64(""), "");
    EXPECT_EQ(decodeBase64("Zg=="), "f");
    EXPECT_EQ(decodeBase64("Zm8="), "fo");
    EXPECT_EQ(decodeBase64("Zm9v"), "foo");
    // Checks the two characters at the top of the standard alphabet, the ones that differ from the
    // URL-safe alphabet.
    EXPECT_EQ(decodeBase64("+/+/"), std::string("\xfb\xff\xbf"));
    // Refused: missing or extra padding, leftover bits that are not zero (Zh==, Zm9=), padding
    // inside or before the data, whitespace, newlines and URL-safe characters.
    for (const char* bad :
         {"Zg=", "Zg", "Zh==", "Zm9=", "Z===", "====", "Zg==Zg==", "Zm 9v", "Zm9v\n", "Zm-v", "Zm_v", "=Zm9", "Zm=v"})
        EXPECT_FALSE(decodeBase64(bad)) << bad;
    // Round trips cover empty input, a NUL byte, a two-byte tail that needs one padding character,
    // and 64 bytes of 0xff.
    for (const std::string& bytes : {std::string(), std::string("\0", 1), std::string("ab"), std::string(64, '\xff')})
        EXPECT_EQ(decodeBase64(encodeBase64(bytes)), bytes);
}

TEST(UpdateManifest, DecodesStrictJson) {
    // The size 9007199254740993 is 2^53+1, which a double cannot hold, so it passes only if
    // integers are parsed exactly; the unknown extra field is ignored.
    const std::string good = R"({"version":"2.0","build":42,"size":9007199254740993,"sha256":"ab",
        "minimumSystem":"2.31","signature":"c2ln","extra":[1,2]})";
    const auto manifest = decodeManifest(good);
    ASSERT_TRUE(manifest);
    // Notes missing from the JSON decode as nullopt.
    EXPECT_EQ(*manifest, (UpdateManifest{"2.0", 42, 9007199254740993, "ab", "2.31", std::nullopt, "c2ln"}));
    EXPECT_EQ(decodeManifest(encodeManifest(*manifest)), manifest);
    // Absent notes are left out when encoding, so the round trip keeps them absent.
    EXPECT_EQ(encodeManifest(*manifest).find("notes"), std::string::npos);

    auto with = [&](const std::string& replacement) {
        std::string text = good;
        // The replaced span is exactly the ten characters of "build":42.
        text.replace(text.find(R"("build":42)"), 10, replacement);
        return decodeManifest(text);
    };
    // A null notes value decodes as absent, and negative builds are accepted.
    EXPECT_EQ(with(R"("build":-3,"notes":null)")->build, -3);
    EXPECT_FALSE(with(R"("build":-3,"notes":null)")->notes);
    // The int64 maximum is accepted, and an empty notes string stays an empty string.
    EXPECT_EQ(with(R"("build":9223372036854775807,"notes":"")")->notes, "");
    // Build must be a JSON integer that fits in int64: strings, fractions, exponents, values one
    // past either limit, null, booleans and a missing build all fail, as do notes that are not a
    // string.
    for (const char* bad : {R"("build":"42")", R"("build":42.5)", R"("build":4.2e1)", R"("build":9223372036854775808)",
                            R"("build":-9223372036854775809)", R"("build":null)", R"("build":true)", R"("nobuild":42)",
                            R"("build":42,"notes":7)"})
        EXPECT_FALSE(with(bad)) << bad;
    // Empty text, non-objects, truncated JSON, HTML and objects missing required fields are all
    // refused.
    for (const char* bad : {"", "[]", "null", "{", "<html>", R"({"version":"2.0"})"})
        EXPECT_FALSE(decodeManifest(bad)) << bad;
}

} // namespace
} // namespace brightnook
