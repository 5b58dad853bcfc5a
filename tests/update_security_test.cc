/*
 * Checks the update-security functions by running them on real files and real signatures: strict
 * base64 and UTF-8 decoding, minisign verification, file hashing, create-only writes, package
 * manifest checks and the journal write. Most tests are tables of inputs with exact error texts,
 * so both the wording of an error and the order of the checks are fixed here. The signature tests
 * share keys and signatures that the suite setup makes once with the minisign program, and they
 * derive damaged variants in memory. The journal tests pass in a step object that fails at one
 * chosen point, then look at what is left on disk.
 */
#include "update_security/update_security.h"

#include <sodium.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "build_settings.h"
#include "fake_app.h"
#include "update_security/encoding.h"
#include "update_security/journal_steps.h"

namespace nuvrel {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Binary mode returns the bytes unchanged. A file that cannot be opened reads as an empty string,
// because the stream iterator is at its end from the start.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The stream is a temporary, so it is flushed and closed when the statement ends, and a read or an
// outside command that follows sees the bytes. Earlier content is truncated.
void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string base64(std::string_view bytes) {
  // The length covers the padding and the terminating NUL that libsodium writes: 4 bytes need 9
  // characters, 8 of text and the NUL.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating NUL
  return out;
}

// Goes through the decoder under test, and value() throws on text it refuses, so pass only text
// known to be canonical.
std::string unbase64(std::string_view text) { return decode_base64_strict(text).value(); }

// The seed is fixed, so each run gets the same bytes, and a shorter result is a prefix of a longer
// one.
std::string pseudo_random(std::size_t n) {
  std::string s(n, '\0');
  std::uint32_t seed = 7;
  for (char& c : s) {
    // Unsigned arithmetic wraps modulo 2^32, which the generator relies on. From seed 7 the first
    // state is 3429651764, whose top byte is 204. The top byte is used because the low bits of
    // such a generator repeat after a short period.
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>(seed >> 24);
  }
  return s;
}

// ---- Strict decoders -------------------------------------------------------------------------------------

TEST(StrictBase64, DecodesCanonicalPaddedText) {
  // Covers all three endings: two padding signs, one and none. The zero bytes are built with a
  // count, since a string made from a literal would stop at the first NUL. "+/+/" uses the symbols
  // for 62 and 63: 111110 111111 111110 111111 regroups to FB FF BF.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""}, {"AA==", std::string(1, '\0')}, {"AAA=", std::string(2, '\0')}, {"AAAA", std::string(3, '\0')},
      {"Zm9vYg==", "foob"}, {"Zm9vYmFy", "foobar"}, {"+/+/", "\xFB\xFF\xBF"},
  };
  for (const auto& [text, bytes] : cases) {
    auto decoded = decode_base64_strict(text);
    // The text after << is evaluated only when the assertion fails, so error() is not read on a
    // success. Stopping here also keeps the next line from dereferencing a failed result.
    ASSERT_TRUE(decoded) << text << ": " << decoded.error();
    EXPECT_EQ(*decoded, bytes) << text;
  }
}

TEST(StrictBase64, NamesTheFirstFault) {
  // Symbols are named by their decimal byte value (61 is "=") and offsets count from 0. Five plain
  // symbols leave one over, whose 6 bits cannot fill a byte, hence the length fault. In "AB==" the
  // B is 000001 and only its top two bits belong to the decoded byte, so the nonzero rest makes it
  // an invalid last symbol. "Zm-_" uses the URL-safe alphabet, which is refused.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"A", "Invalid input length: 1"},
      {"AAAAA", "Invalid input length: 5"},
      {"AA", "Invalid padding"},
      {"AAA", "Invalid padding"},
      {"AA=", "Invalid padding"},
      {"Zm9vYg", "Invalid padding"},
      {"A===", "Invalid symbol 61, offset 1."},
      {"=AAA", "Invalid symbol 61, offset 0."},
      {"AA=A", "Invalid symbol 61, offset 2."},
      {"AA==AA==", "Invalid symbol 61, offset 2."},
      {"AA===", "Invalid symbol 61, offset 2."},
      {"AB==", "Invalid last symbol 66, offset 1."},
      {"AAB=", "Invalid last symbol 66, offset 2."},
      {"Zm 9v", "Invalid symbol 32, offset 2."},
      {"AAAA*AAA", "Invalid symbol 42, offset 4."},
      {"Zm-_", "Invalid symbol 45, offset 2."},
      // A lone trailing byte that is no symbol is named before an earlier fault.
      {"!AAA\n", "Invalid symbol 10, offset 4."},
      {"!AAAA", "Invalid symbol 33, offset 0."},
      {"AAAA\xC3", "Invalid symbol 195, offset 4."},
  };
  for (const auto& [text, error] : cases) {
    auto decoded = decode_base64_strict(text);
    ASSERT_FALSE(decoded) << text;
    EXPECT_EQ(decoded.error(), error) << text;
  }
}

TEST(Utf8Check, NamesTheInvalidSequenceAndWhereItStarts) {
  // The index is the byte where the bad sequence starts and the count is how much of it was still
  // well formed: in "a\xE2\x82z" the two bytes from index 1 are good until the z. If the text
  // simply ends there, the sequence is incomplete instead. A letter written right after a hex
  // escape must not be a hex digit, or the escape would swallow it.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"h\xC3\xA9llo \xF0\x9F\x98\x80", ""},
      {"\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"ab\xFF", "invalid utf-8 sequence of 1 bytes from index 2"},
      {"\xC0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},              // overlong
      {"a\xE0\x80\x80", "invalid utf-8 sequence of 1 bytes from index 1"},         // overlong
      {"\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},          // surrogate
      {"\xF4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},      // above U+10FFFF
      {"a\xE2\x82z", "invalid utf-8 sequence of 2 bytes from index 1"},
      {"\xF0\x9F\x98z", "invalid utf-8 sequence of 3 bytes from index 0"},
      {"ab\xE2\x82", "incomplete utf-8 byte sequence from index 2"},
      {"\xF0\x9F\x98", "incomplete utf-8 byte sequence from index 0"},
      {"\xC3", "incomplete utf-8 byte sequence from index 0"},
  };
  // No fault comes back as an empty optional, which value_or turns into the empty text that marks
  // valid rows.
  for (const auto& [text, error] : cases) EXPECT_EQ(utf8_error(text).value_or(""), error) << text;
}

// ---- Signatures ------------------------------------------------------------------------------------------

// Two key pairs made by minisign for this run, and signatures of one data file.
class UpdateSignature : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite and needs minisign on the search path. -W makes
  // keys without a password, so signing does not ask for one. Key b exists to give a signature by
  // the wrong key, and -l gives one in the legacy format that is not prehashed.
  static void SetUpTestSuite() {
    folder_ = new TempDir;
    // Must come before the commands, which sign this file by its relative name. The commands
    // depend on order too: both key pairs are made before anything is signed with them.
    write_file(folder_->path() / "data", DATA);
    for (const char* command : {"minisign -G -W -p a.pub -s a.sec", "minisign -G -W -p b.pub -s b.sec",
                                "minisign -S -s a.sec -m data -x good.minisig -t file:data",
                                "minisign -S -l -s a.sec -m data -x legacy.minisig -t file:data",
                                "minisign -S -s b.sec -m data -x other.minisig -t file:data"}) {
      // The quotes keep a folder name with blanks in one piece. Input from /dev/null makes an
      // unexpected prompt read end of file instead of waiting for a terminal.
      const std::string line = "cd '" + folder_->path().string() + "' && " + command + " </dev/null >/dev/null";
      ASSERT_EQ(std::system(line.c_str()), 0) << command;
    }
  }
  static void TearDownTestSuite() { delete folder_; }

  // Returns the second line of a minisign public key file, which is the base64 key; the first line
  // is a comment.
  static std::string key(const char* name) {
    std::string text = read_file(folder_->path() / name);
    // If the text has no newline, npos + 1 wraps to 0 and the search starts at the beginning. A
    // second line without a newline is also fine, since substr cuts an overlong count to what is
    // there.
    const std::size_t start = text.find('\n') + 1;
    return text.substr(start, text.find('\n', start) - start);
  }
  static std::string minisig(const char* name) { return read_file(folder_->path() / name); }
  // The signature as the channel serves it: the minisign text in base64.
  static std::string channel(std::string_view minisign_text) { return base64(minisign_text); }

  // The good signature with its line `index` (from 0) replaced.
  static std::string with_line(std::size_t index, const std::string& replacement) {
    std::vector<std::string> lines;
    std::string text = minisig("good.minisig");
    // Relies on each line, the last one too, ending in a newline. Without it, end would be npos,
    // start would wrap to 0 and the loop would begin again.
    for (std::size_t start = 0; start < text.size();) {
      const std::size_t end = text.find('\n', start);
      lines.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    // Lines are 0 the untrusted comment, 1 the signature block, 2 the trusted comment and 3 the
    // global signature. at() throws on an index past the end.
    lines.at(index) = replacement;
    std::string out;
    // The newline is added back here, so a replacement is given without one.
    for (const std::string& line : lines) out += line + "\n";
    return out;
  }
  // Steps past `index` newlines and returns the line that follows without its own newline.
  // Numbering is the same as in with_line.
  static std::string line(std::size_t index) {
    std::string text = minisig("good.minisig");
    std::size_t start = 0;
    for (std::size_t i = 0; i < index; ++i) start = text.find('\n', start) + 1;
    return text.substr(start, text.find('\n', start) - start);
  }

  // The exact bytes that were signed, final newline included. A test that adds even one blank has
  // changed the data.
  static constexpr std::string_view DATA = "{\"schema\":\"zarn.kvt.update-manifest.v1\"}\n";
  // Static because the framework builds a new fixture object for each test, while the keys and
  // signatures are to be made once. Set in the suite setup and deleted in its teardown.
  static TempDir* folder_;
};

TempDir* UpdateSignature::folder_ = nullptr;

TEST_F(UpdateSignature, AcceptsThePrehashedSignatureInItsChannelForms) {
  const std::string good = channel(minisig("good.minisig"));
  std::string crlf;
  // The carriage returns go in before the base64 step, so they reach the minisign parser inside
  // the decoded text. The line ends in the other forms sit outside the base64 and are trimmed from
  // it.
  for (char c : minisig("good.minisig")) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  // E3 80 80 is the ideographic space U+3000 and C2 A0 the no-break space U+00A0, so trimming has
  // to know Unicode white space and not just ASCII.
  const std::vector<std::pair<const char*, std::string>> forms = {
      {"plain", good},
      {"byte-order mark, blank line, line end", "\xEF\xBB\xBF\n" + good + "\n"},
      {"Unicode white space around", "\xE3\x80\x80 \t" + good + "\r\n\xC2\xA0"},
      {"CRLF line ends", channel(crlf)},
      {"lines after the fourth", channel(minisig("good.minisig") + "more\n")},
  };
  for (const auto& [label, text] : forms) {
    auto verified = verify_update_signature_with_key(key("a.pub"), DATA, text);
    EXPECT_TRUE(verified) << label << ": " << verified.error();
  }
  // The key's algorithm letter may be "D" as well.
  std::string key_bytes = unbase64(key("a.pub"));
  // Turns the leading letters "Ed" into "ED". The key number and the key itself follow those two
  // bytes and stay as they were, so the same signature still fits.
  key_bytes[1] = 'D';
  EXPECT_TRUE(verify_update_signature_with_key(base64(key_bytes), DATA, good));
}

TEST_F(UpdateSignature, RefusesWithTheCauseOfTheFirstFailingStep) {
  const std::string good = channel(minisig("good.minisig"));
  std::string wrong_key_algorithm = unbase64(key("a.pub"));
  // Changes a letter but not the length, so the key passes the encoding check and fails at the
  // algorithm check.
  wrong_key_algorithm[1] = 'x';
  std::string wrong_algorithm = unbase64(line(1));
  // The block keeps its full length here as well; a shorter one would be refused earlier as an
  // encoding fault.
  wrong_algorithm[0] = 'X';
  // A minisign text whose base64 ends in "=", so that removing the padding is a fault of its own.
  std::string padded = minisig("good.minisig");
  while (padded.size() % 3 == 0) padded += "\n";
  // A length divisible by 3 encodes without padding, so one newline is added in that case: 300
  // bytes become 301, which end in "==". A trailing newline is accepted by itself, which leaves
  // the removed padding as the single fault.
  std::string unpadded = channel(padded);
  while (unpadded.ends_with('=')) unpadded.pop_back();

  const std::string verification = "Update signature verification failed: ";
  // Shared by the structural faults: too few lines, a signature block of the wrong size, a fourth
  // line that is not base64, and a third line without its prefix.
  const std::string encoding = "Invalid update signature: Invalid encoding in minisign data";
  // The first three strings are the arguments in call order and error is the complete text. A key
  // of white space counts as not configured, but a real key with a blank before it is not trimmed
  // and is refused as badly encoded.
  struct Case {
    const char* label;
    std::string key;
    std::string data;
    std::string signature;
    std::string error;
  };
  // "RWQ=" decodes to the two letters "Ed" with no key after them. With two byte-order marks one
  // is removed, and the first byte of the other, 239, is reported at offset 0. "untrusted comment:
  // " is 19 bytes long, so the FF after it is at index 19. The changed trusted comment leaves the
  // signature of the data intact and is caught by the global signature, which covers that comment.
  const std::vector<Case> cases = {
      {"no key, before the signature is looked at", "", std::string(DATA), "not base64",
       "Update public key is not configured for this build"},
      {"white-space key", " \t\xE3\x80\x80", std::string(DATA), good,
       "Update public key is not configured for this build"},
      {"short key", "RWQ=", std::string(DATA), good,
       "Invalid embedded update public key: Invalid encoding in minisign data"},
      {"key with white space around", " " + key("a.pub"), std::string(DATA), good,
       "Invalid embedded update public key: Invalid encoding in minisign data"},
      {"key of another algorithm", base64(wrong_key_algorithm), std::string(DATA), good,
       "Invalid embedded update public key: This signature algorithm is not supported by this implementation"},
      {"padding removed", key("a.pub"), std::string(DATA), unpadded,
       "Invalid base64 update signature: Invalid padding"},
      {"length no base64 text can have", key("a.pub"), std::string(DATA), "AAAAA",
       "Invalid base64 update signature: Invalid input length: 5"},
      {"nonzero leftover bits", key("a.pub"), std::string(DATA), "AB==",
       "Invalid base64 update signature: Invalid last symbol 66, offset 1."},
      {"two byte-order marks", key("a.pub"), std::string(DATA), "\xEF\xBB\xBF\xEF\xBB\xBF" + good,
       "Invalid base64 update signature: Invalid symbol 239, offset 0."},
      {"white space inside", key("a.pub"), std::string(DATA), good.substr(0, 8) + "\n" + good.substr(8),
       "Invalid base64 update signature: Invalid symbol 10, offset 8."},
      {"not UTF-8", key("a.pub"), std::string(DATA), channel("untrusted comment: \xFF\n"),
       "Invalid UTF-8 update signature: invalid utf-8 sequence of 1 bytes from index 19"},
      {"cut inside a character", key("a.pub"), std::string(DATA), channel("untrusted\xE2\x82"),
       "Invalid UTF-8 update signature: incomplete utf-8 byte sequence from index 9"},
      {"one line only", key("a.pub"), std::string(DATA), channel("untrusted comment: x\n"), encoding},
      {"three lines only", key("a.pub"), std::string(DATA),
       channel(line(0) + "\n" + line(1) + "\n" + line(2) + "\n"), encoding},
      {"signature block too short", key("a.pub"), std::string(DATA), channel(with_line(1, base64("EDshort"))),
       encoding},
      {"global signature not base64", key("a.pub"), std::string(DATA), channel(with_line(3, "@@@@")), encoding},
      {"no trusted comment prefix", key("a.pub"), std::string(DATA),
       channel(with_line(2, "trusted: file:data")), encoding},
      {"signature of another algorithm", key("a.pub"), std::string(DATA),
       channel(with_line(1, base64(wrong_algorithm))),
       "Invalid update signature: This signature algorithm is not supported by this implementation"},
      {"another key", key("a.pub"), std::string(DATA), channel(minisig("other.minisig")),
       verification + "The signature was created with a different key than the one provided"},
      {"legacy signature", key("a.pub"), std::string(DATA), channel(minisig("legacy.minisig")),
       verification + "Unexpected signature algorithm"},
      {"data changed", key("a.pub"), std::string(DATA) + " ", good,
       verification + "The signature verification failed"},
      {"trusted comment changed", key("a.pub"), std::string(DATA),
       channel(with_line(2, "trusted comment: file:date")), verification + "The signature verification failed"},
  };
  for (const Case& c : cases) {
    auto verified = verify_update_signature_with_key(c.key, c.data, c.signature);
    // An accepted case ends the whole test, since there is no error to compare; a wrong text is
    // only recorded and the loop goes on.
    ASSERT_FALSE(verified) << c.label;
    EXPECT_EQ(verified.error(), c.error) << c.label;
  }
}

TEST(UpdateSignatureBuildKey, UsesTheBuildSetting) {
  // With a key built in, verification would get past the key check and fail with another text, so
  // the test has meaning only in a build without one.
  if (!UPDATE_PUBLIC_KEY.empty()) GTEST_SKIP() << "this build has an update key";
  auto verified = verify_update_signature("data", "anything");
  ASSERT_FALSE(verified);
  EXPECT_EQ(verified.error(), "Update public key is not configured for this build");
}

// ---- Files -----------------------------------------------------------------------------------------------

std::string sha256_hex(std::string_view bytes) {
  // Computes the expected digest from memory in one call, to compare with the digest read from a
  // file.
  unsigned char sum[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(sum, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  // Each of the 32 bytes gives two lower-case digits, and with the NUL that makes 65 characters.
  // The returned pointer leads into this array, and the std::string result copies it before the
  // array goes away.
  char hex[2 * crypto_hash_sha256_BYTES + 1];
  return sodium_bin2hex(hex, sizeof hex, sum, sizeof sum);
}

TEST(HashFile, SizeAndDigestAcrossBlockBoundaries) {
  TempDir dir;
  // Sizes on, just below and just above 131072 bytes (128 KiB), then 393221, which is three such
  // blocks and a short rest of 5. Size 0 checks that an empty file is hashed and not refused.
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{131071}, std::size_t{131072},
                           std::size_t{131073}, std::size_t{3 * 131072 + 5}}) {
    const std::string bytes = pseudo_random(size);
    const fs::path path = dir.path() / ("f" + std::to_string(size));
    write_file(path, bytes);
    auto digest = hash_file_sha256(path);
    ASSERT_TRUE(digest) << digest.error();
    EXPECT_EQ(*digest, (FileDigest{.size = size, .sha256 = sha256_hex(bytes)})) << size;
  }
  // The file f0 is still there from the loop. This is the known SHA-256 of no bytes, so at least
  // one result is compared with a constant and not with the helper's own output.
  EXPECT_EQ(hash_file_sha256(dir.path() / "f0")->sha256,
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(HashFile, NamesTheFailingStep) {
  TempDir dir;
  const fs::path missing = dir.path() / "missing";
  EXPECT_EQ(hash_file_sha256(missing).error(), "Cannot open " + missing.string() + ": No such file or directory");
  // Linux lets a folder be opened for reading and fails at the first read, so the error names the
  // hashing step and not the opening.
  EXPECT_EQ(hash_file_sha256(dir.path()).error(), "Cannot hash " + dir.path().string() + ": Is a directory");
}

TEST(WriteNewFile, CreatesSyncsAndNeverReplaces) {
  TempDir dir;
  const fs::path path = dir.path() / "startup-confirmed.txt";
  ASSERT_TRUE(write_new_file_synced(path, "1-2:0.2.0"));
  EXPECT_EQ(read_file(path), "1-2:0.2.0");

  // The refusal must leave the first content alone, which the read after it confirms.
  EXPECT_EQ(write_new_file_synced(path, "other").error(), "Refusing to overwrite " + path.string() + ": File exists");
  EXPECT_EQ(read_file(path), "1-2:0.2.0");

  const fs::path in_missing = dir.path() / "missing" / "x";
  // The prefix is the same for a failure to create for any of the causes tested here; the system's
  // reason after it tells them apart. The missing parent folder is not created on the way.
  EXPECT_EQ(write_new_file_synced(in_missing, "x").error(),
            "Refusing to overwrite " + in_missing.string() + ": No such file or directory");

  // A dangling link counts as existing: nothing is created at its target.
  const fs::path link = dir.path() / "link";
  fs::create_symlink(dir.path() / "target", link);
  EXPECT_EQ(write_new_file_synced(link, "x").error(), "Refusing to overwrite " + link.string() + ": File exists");
  EXPECT_FALSE(fs::exists(dir.path() / "target"));

  // The length 3 keeps the NUL inside the name. A system call would end the path there and see
  // just "a", so the test also makes sure that no file of that name appeared.
  const fs::path with_nul = dir.path() / std::string("a\0b", 3);
  EXPECT_EQ(write_new_file_synced(with_nul, "x").error(),
            "Refusing to overwrite " + with_nul.string() + ": file name contained an unexpected NUL byte");
  EXPECT_FALSE(fs::exists(dir.path() / "a"));
}

// ---- Package manifest ------------------------------------------------------------------------------------

TEST(ValidatePackageManifest, AcceptsAndRefusesInTheOrderOfItsChecks) {
  // Has the right form for a digest, 64 hexadecimal digits. No payload exists behind it, because
  // this check looks at the metadata alone.
  const std::string hash(64, 'c');
  const UpdatePackageFile app{.path = "payload/nuvrel_log_analyzer.exe", .size = 10, .sha256 = hash};
  const UpdatePackageFile updater{.path = "payload/kvt_updater.exe", .size = 20, .sha256 = hash};
  // Fills in an accepted identity, so a case differs from a good manifest only in the files it
  // passes or the field it changes afterwards.
  const auto manifest = [&](std::vector<UpdatePackageFile> files) {
    return UpdatePackageManifest{.schema = "zarn.kvt.update-package.v1",
                                 .product = "nuvrel-log-analyzer",
                                 .version = "0.2.0",
                                 .files = std::move(files)};
  };
  // Takes the entry by value, so app and updater stay unchanged for the other rows and the altered
  // copy is returned.
  const auto with = [](UpdatePackageFile file, auto change) {
    change(file);
    return file;
  };
  struct Case {
    const char* label;
    UpdatePackageManifest manifest;
    std::string version;
    std::string error;  // empty: accepted
  };
  UpdatePackageManifest other_schema = manifest({app, updater});
  other_schema.schema = "zarn.kvt.update-package.v2";
  UpdatePackageManifest other_product = manifest({app, updater});
  other_product.product = "Nuvrel-log-analyzer";
  // Identity is checked first, then the count, then each file. The third updater fails on the
  // count although both needed files are present, while the application listed twice passes the
  // count and fails at the updater. Entries are found by exact path in either order. Removing a
  // digit leaves 63 and tests the length; putting in a 'g' keeps 64 and tests the digits.
  const std::vector<Case> cases = {
      {"in order", manifest({app, updater}), "0.2.0", ""},
      {"updater first", manifest({updater, app}), "0.2.0", ""},
      {"upper-case digest",
       manifest({with(app, [](auto& f) { f.sha256 = std::string(64, 'F'); }), updater}), "0.2.0", ""},
      {"other schema", other_schema, "0.2.0", "Update package identity is not accepted"},
      {"other product", other_product, "0.2.0", "Update package identity is not accepted"},
      {"version with a trailing blank", manifest({app, updater}), "0.2.0 ", "Update package identity is not accepted"},
      {"no files", manifest({}), "0.2.0", "Update package must contain exactly two payload files"},
      {"three files, the first two right", manifest({app, updater, updater}), "0.2.0",
       "Update package must contain exactly two payload files"},
      {"application twice", manifest({app, app}), "0.2.0", "Update package is missing payload/kvt_updater.exe"},
      {"no application", manifest({updater, updater}), "0.2.0",
       "Update package is missing payload/nuvrel_log_analyzer.exe"},
      {"path in another case", manifest({with(app, [](auto& f) { f.path = "payload/Nuvrel_log_analyzer.exe"; }), updater}),
       "0.2.0", "Update package is missing payload/nuvrel_log_analyzer.exe"},
      {"size 0", manifest({updater, with(app, [](auto& f) { f.size = 0; })}), "0.2.0",
       "Invalid metadata for payload/nuvrel_log_analyzer.exe"},
      {"short digest", manifest({app, with(updater, [](auto& f) { f.sha256.pop_back(); })}), "0.2.0",
       "Invalid metadata for payload/kvt_updater.exe"},
      {"digest not hexadecimal", manifest({app, with(updater, [](auto& f) { f.sha256[5] = 'g'; })}), "0.2.0",
       "Invalid metadata for payload/kvt_updater.exe"},
      // The application's entry is checked completely before the updater's is looked up.
      {"bad application, missing updater", manifest({with(app, [](auto& f) { f.size = 0; }), app}), "0.2.0",
       "Invalid metadata for payload/nuvrel_log_analyzer.exe"},
  };
  for (const Case& c : cases) {
    auto checked = validate_package_manifest(c.manifest, c.version);
    // An accepted manifest yields the empty text, so rows that succeed and rows that fail share
    // one comparison.
    EXPECT_EQ(checked ? "" : checked.error(), c.error) << c.label;
  }
}

// ---- Journal ---------------------------------------------------------------------------------------------

UpdateJournal journal_in(const fs::path& staging, UpdatePhase phase) {
  // Journals made for the same folder differ only in their phase, so comparing whole journals
  // shows which write is on disk.
  return UpdateJournal{.schema = "zarn.kvt.update-journal.v1",
                       .session_id = "4242-1700000000000",
                       .target_version = "0.2.0",
                       .parent_pid = 4242,
                       .install_dir = "/opt/nuvrel",
                       .application_path = "/opt/nuvrel/nuvrel_log_analyzer.exe",
                       .staging_dir = staging,
                       .confirmation_path = staging / "startup-confirmed.txt",
                       .phase = phase};
}

TEST(WriteUpdateJournal, ReplacesTheJournalAndLeavesNoTemporaryFile) {
  TempDir dir;
  const fs::path path = dir.path() / "journal.json";
  ASSERT_TRUE(write_update_journal(journal_in(dir.path(), UpdatePhase::prepared), path));
  ASSERT_TRUE(write_update_journal(journal_in(dir.path(), UpdatePhase::swapped), path));
  // Compares the raw bytes, so the file has to hold exactly the serialized form with nothing left
  // from the earlier journal.
  EXPECT_EQ(read_file(path), serialize_update_journal(journal_in(dir.path(), UpdatePhase::swapped)).value());
  // Exactly one entry in the folder means the temporary file is gone after a successful write.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

  UpdateJournal unencodable = journal_in(dir.path(), UpdatePhase::launched);
  // A Linux path may hold any byte but NUL, so this path is valid for the file system and yet
  // cannot be written as JSON text. The journal on disk must still be the swapped one afterwards.
  unencodable.install_dir = "/opt/\xFF";
  EXPECT_EQ(write_update_journal(unencodable, path).error(),
            "Cannot encode update journal: path contains invalid UTF-8 characters");
  EXPECT_EQ(update_journal_from_json(read_file(path))->phase, UpdatePhase::swapped);
}

// Fails the journal write at one step, as a crash there would stop it; a failed write step first writes
// half of its bytes.
class FailingSteps final : public JournalSteps {
 public:
  // One value for each overridden method. The test prints it as a number, from 0 for create to 5
  // for sync_folder.
  enum class Step { create, write, sync, close, rename, sync_folder };
  explicit FailingSteps(Step step) : step_(step) {}

  std::expected<platform::DurableFile, std::string> create(const fs::path& path) override {
    if (step_ == Step::create) return std::unexpected(std::string("No space left on device"));
    // Recorded after the failure check, so created() stays empty when create is the failing step.
    // For the other steps it is the path the writer chose for its temporary file.
    created_ = path;
    return JournalSteps::create(path);
  }
  std::expected<void, std::string> write(platform::DurableFile& file, std::string_view bytes) override {
    // Steps that are not chosen run for real through the base class, so the files on disk are the
    // true state at the failure. For the chosen write, 301 bytes would leave 150 in the file.
    if (step_ != Step::write) return JournalSteps::write(file, bytes);
    (void)JournalSteps::write(file, bytes.substr(0, bytes.size() / 2));
    return std::unexpected(std::string("No space left on device"));
  }
  std::expected<void, std::string> sync(platform::DurableFile& file) override {
    if (step_ == Step::sync) return std::unexpected(std::string("Input/output error"));
    return JournalSteps::sync(file);
  }
  std::expected<void, std::string> close(platform::DurableFile& file) override {
    // Returns before the real close, so the file object is handed back to the writer still
    // unclosed.
    if (step_ == Step::close) return std::unexpected(std::string("Input/output error"));
    return JournalSteps::close(file);
  }
  std::expected<void, std::string> rename(const fs::path& from, const fs::path& to) override {
    // Nothing is moved: the finished temporary file and any earlier journal both stay where they
    // are.
    if (step_ == Step::rename) return std::unexpected(std::string("Permission denied"));
    return JournalSteps::rename(from, to);
  }
  std::expected<void, std::string> sync_folder(const fs::path& folder) override {
    // By this time the rename has been carried out, so the caller gets an error although the new
    // journal is already in place.
    if (step_ == Step::sync_folder) return std::unexpected(std::string("Input/output error"));
    return JournalSteps::sync_folder(folder);
  }
  const fs::path& created() const { return created_; }

 private:
  Step step_;
  fs::path created_;
};

TEST(WriteUpdateJournal, InterruptedAtAnyStepLeavesTheOldJournalOrTheNewOne) {
  using Step = FailingSteps::Step;
  struct Case {
    Step step;
    const char* error;
    // True if the path holds the new journal in spite of the reported error.
    bool new_journal;
  };
  // The rename is the turning point. A failure up to and including it leaves the path as it was,
  // and a failure after it leaves the new journal. The first four steps report a write error, the
  // last two a commit error.
  const std::vector<Case> cases = {
      {Step::create, "Cannot write update journal: No space left on device", false},
      {Step::write, "Cannot write update journal: No space left on device", false},
      {Step::sync, "Cannot write update journal: Input/output error", false},
      {Step::close, "Cannot write update journal: Input/output error", false},
      {Step::rename, "Cannot commit update journal: Permission denied", false},
      {Step::sync_folder, "Cannot commit update journal: Input/output error", true},
  };
  // Without an earlier journal, a failure before the rename takes effect must leave no file at the
  // path at all, not even a partial one.
  for (bool had_journal : {true, false}) {
    for (const Case& c : cases) {
      // A fresh folder for each case keeps a temporary file left by one failure away from the
      // next.
      TempDir dir;
      const fs::path path = dir.path() / "journal.json";
      const UpdateJournal old_journal = journal_in(dir.path(), UpdatePhase::swapped);
      const UpdateJournal new_journal = journal_in(dir.path(), UpdatePhase::launched);
      if (had_journal) {
        ASSERT_TRUE(write_update_journal(old_journal, path));
      }

      FailingSteps steps(c.step);
      auto written = write_update_journal(new_journal, path, steps);
      const int label = static_cast<int>(c.step);
      ASSERT_FALSE(written) << label;
      EXPECT_EQ(written.error(), c.error) << label;
      if (c.new_journal || had_journal) {
        // Parsing the file and comparing the whole journal rules out a mix of old and new content.
        auto journal = update_journal_from_json(read_file(path));
        ASSERT_TRUE(journal) << label << ": " << journal.error();
        EXPECT_EQ(*journal, c.new_journal ? new_journal : old_journal) << label;
      } else {
        EXPECT_FALSE(fs::exists(path)) << label;
      }
      if (c.step != Step::create) {
        EXPECT_EQ(steps.created(), dir.path() / "journal.json.tmp");
      }
    }
  }
}

TEST(WriteUpdateJournal, TemporaryNameReplacesOrAddsTheExtension) {
  TempDir dir;
  for (const auto& [name, temporary] : std::vector<std::pair<std::string, std::string>>{
           {"journal.json", "journal.json.tmp"}, {"journal", "journal.json.tmp"}, {"state.txt", "state.json.tmp"}}) {
    // A failing rename is used because it leaves the temporary file behind under its own name,
    // where the test can look for it. The extension is replaced, not extended: "state.txt" gives
    // "state.json.tmp".
    FailingSteps steps(FailingSteps::Step::rename);
    ASSERT_FALSE(write_update_journal(journal_in(dir.path(), UpdatePhase::prepared), dir.path() / name, steps));
    EXPECT_EQ(steps.created(), dir.path() / temporary) << name;
    EXPECT_TRUE(fs::exists(dir.path() / temporary)) << name;
  }
}

}  // namespace
}  // namespace nuvrel
