// Writes the seed corpora of the fuzz targets: small logs of each kind, jars built in memory, the default
// rule book and a few small books, metadata texts, report inputs, update records and signatures. Every seed is made here; no log or jar
// from elsewhere. Usage: fuzz_seeds <corpus folder> (the folder that holds one folder per target).
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/update_signing.h"
#include "logcore/rules.h"
#include "tests/support/zip_writer.h"

namespace {

namespace fs = std::filesystem;
using nuvrel::test_zip::Item;

// One corpus file. Names have to differ within a target's folder, because a second seed of the
// same name would overwrite the first.
struct Seed {
  std::string name;
  // Raw content, NUL bytes included, so a seed with a NUL has to be built as a std::string with a
  // known length; a plain literal would end at the first NUL.
  std::string bytes;
};

// In the invalid_utf8 seed the space after each run of hex escapes matters: it ends the escape,
// which would otherwise swallow following letters such as the "e" of "end".
const std::vector<Seed> LOGS = {
    {"log4j_modern",
     "[12:00:01] [main/INFO]: Loading Minecraft 1.20.1 with Fabric Loader 0.15.7\n"
     "[12:00:02] [main/WARN] [com.example.ExampleMod/]: Config at C:\\Users\\Steve\\cfg.toml is old\n"
     "[12:00:03] [Server thread/INFO]: Steve_01 joined the game\n"
     "[12:00:04] [Server thread/INFO]: UUID of player Steve_01 is 123e4567-e89b-12d3-a456-426614174000\n"
     "[12:00:05] [Render thread/ERROR]: Mixin apply failed examplemod.mixins.json:MixinWorld\n"
     "java.lang.RuntimeException: boom at 0x1F3A\n"
     "\tat com.example.ExampleMod.tick(ExampleMod.java:42)\n"
     "\tat net.minecraft.server.MinecraftServer.run(MinecraftServer.java:1)\n"
     "[12:00:06] [Server thread/INFO]: Moved to 10.5, 64, -3.25 from 192.168.0.17:25565\n"
     "[12:00:07] [Server thread/INFO]: Steve_01 left the game\n"},
    {"log4j_timestamped",
     "[09Mar2024 12:00:01.123] [main/INFO] [cpw.mods.modlauncher.Launcher/MODLAUNCHER]: ModLauncher running: "
     "forge 47.2.0 for Minecraft 1.20.1\r\n"
     "[09Mar2024 12:00:02.456] [main/ERROR] [net.minecraftforge.fml.loading.ModSorter/]: Missing or unsupported "
     "mandatory dependencies:\r\n"
     "\tMod ID: 'examplelib', Requested by: 'examplemod'\r\n"
     "[09Mar2024 12:00:03.789] [main/FATAL] [mixin/]: Transforming com/example/Target with examplemod\r\n"
     "[09Mar2024 12:00:03.790] [main/WARN] [mixin/]: transforming com.example.Target with othermod\r\n"
     "[09Mar2024 12:00:04.000] [main/WARN] [examplemod/]: missing texture examplemod:block/ore\r\n"},
    {"crash_report",
     "---- Minecraft Crash Report ----\n"
     "// Oops.\n\n"
     "Time: 2024-03-09 12:00:00\n"
     "Description: Ticking entity\n\n"
     "java.lang.NullPointerException: Cannot invoke \"Object.toString()\"\n"
     "\tat com.example.ExampleMod.onTick(ExampleMod.java:10)\n"
     "\tat net.minecraft.world.level.Level.tick(Level.java:20)\n\n"
     "-- System Details --\n"
     "\tMinecraft Version: 1.19.2\n"
     "\tMod List: \n"
     "\t\texample.jar | Example Mod | examplemod | 1.0 | Manifest: NOSIGNATURE\n"
     "at after.Table\n"},
    {"generic",
     "Starting the game\n"
     "ERROR something failed in /home/steve/.minecraft/mods/example.jar\n"
     "warning: low memory\n"
     "\n"
     "Exception in thread main\n"
     "fatal: cannot continue (uuid 123E4567-E89B-12D3-A456-426614174000)\n"},
    {"invalid_utf8", "[12:00:01] [main/INFO]: caf\xC3\xA9 \xFF\xFE broken \xE2\x82 end\n\xF0\x9F\x98\x80 emoji\n"},
};

// An event longer than a template sample, whose 4000th byte falls inside a two-byte character.
std::string long_event_log() {
  // Counted from the message, "boom\n\tat " is 9 bytes, so every two-byte character starts at an
  // odd offset. After 1995 of them the text is 3999 bytes long, and a cut at 4000 keeps just the
  // first half of the next one. Changing the length of this prefix by an odd number loses that
  // case.
  std::string log = "[12:00:01] [main/ERROR]: boom\n\tat ";
  // 2100 characters are 4200 bytes, which takes the event past the 4000-byte cut.
  for (int i = 0; i < 2100; ++i) log += "\xC3\xA9";
  return log + "\n[12:00:02] [main/INFO]: done\n";
}

// The id is pasted into the JSON without escaping, so it must not hold a quote or a backslash.
std::string fabric_mod(const std::string& id) {
  return R"({"schemaVersion": 1, "id": ")" + id + R"(", "name": "Example", "version": "1.0.0"})";
}

const std::string MODS_TOML =
    "modLoader=\"javafml\"\nloaderVersion=\"[47,)\"\n[[mods]]\nmodId=\"examplemod\"\nversion=\"1.2.3\"\n"
    "displayName=\"Example Mod\"\n";
const std::string QUILT_JSON =
    R"({"schema_version": 1, "quilt_loader": {"id": "quiltmod", "version": "2.0", "metadata": {"name": "Q"}}})";
const std::string PLUGIN_YML = "name: ExamplePlugin\nversion: '1.0'\nmain: com.example.Plugin\n";

// A table header of 100,000 components: the TOML parser recurses once per component, so this must be
// refused before it is parsed.
std::string deep_toml() {
  // The header opens with the first component and the loop adds the other 99,999; with a bound of
  // 3 it would give "[a.a.a]". The valid metadata follows on its own line.
  std::string header = "[a";
  for (int i = 1; i < 100000; ++i) header += ".a";
  return header + "]\n" + MODS_TOML;
}

// Initialised at program start in the order of declaration, so the texts it copies, and MODS_TOML
// which deep_toml() reads, must stay above it.
const std::vector<Seed> METADATA = {
    {"mods_toml", MODS_TOML},
    {"fabric_json", fabric_mod("examplemod")},
    {"quilt_json", QUILT_JSON},
    {"plugin_yml", PLUGIN_YML},
    {"deep_toml", deep_toml()},
};

// Varies one trait per jar: a stored entry (method 0), ZIP64 records, an archive comment with two
// metadata files side by side, a fixed checksum value in bad_crc, a jar without metadata, and the
// deep TOML header inside a jar.
std::vector<Seed> jars() {
  using nuvrel::test_zip::build;
  const Item klass{.name = "com/example/ExampleMod.class", .data = "\xCA\xFE\xBA\xBE"};
  return {
      {"fabric", build({{.name = "fabric.mod.json", .data = fabric_mod("examplemod")}, klass}).bytes},
      {"forge_stored", build({{.name = "META-INF/mods.toml", .data = MODS_TOML, .method = 0}, klass}).bytes},
      {"neoforge_zip64",
       build({{.name = "META-INF/neoforge.mods.toml", .data = MODS_TOML}, klass}, {.zip64 = true}).bytes},
      {"quilt_and_plugin",
       build({{.name = "quilt.mod.json", .data = QUILT_JSON}, {.name = "plugin.yml", .data = PLUGIN_YML}},
             {.comment = "built for the fuzzer"})
           .bytes},
      {"bad_crc", build({{.name = "fabric.mod.json", .data = fabric_mod("x"), .crc = 1}}).bytes},
      {"no_metadata", build({klass, {.name = "assets/examplemod/lang/en_us.json", .data = "{}"}}).bytes},
      {"deep_toml", build({{.name = "META-INF/mods.toml", .data = deep_toml()}, klass}).bytes},
  };
}

// In the second book, rule b anchors its pattern list and diagnosis, and rule c takes both over by
// alias, so c also matches on "x". An alias has to come after its anchor, so b must stay first.
// The name "default" is kept free for the book that main adds.
const std::vector<Seed> RULE_BOOKS = {
    {"small",
     "schema: \"nuvrel.log-analyzer.rules.v1\"\nrules:\n  - id: \"a\"\n    severity: fatal\n"
     "    confidence: heuristic\n    match_any: [\"boom\", 'Bang']\n    diagnosis: {en: \"E\", de: ~}\n"
     "    recommendation:\n      en: |\n        Do this.\n      de: \"\"\n"},
    {"anchors_and_tags",
     "schema: &s \"nuvrel.log-analyzer.rules.v1\"\nrules:\n  - id: b\n    severity: !conflict\n"
     "    confidence: !!null null\n    match_any: &p\n      - x\n    diagnosis: &d\n      en: y\n"
     "  - id: c\n    severity: conflict\n    confidence: confirmed\n    match_any: *p\n    diagnosis: *d\n"},
};

// Follows the layout the report fuzzer reads. The six texts become the label, the version, a
// template sample, a finding's title, its recommendation and a second template sample.
std::vector<Seed> report_inputs() {
  std::vector<Seed> seeds;
  const char* samples[] = {
      "Connecting to 10.0.0.1 as Steve_01\nsetting user: Steve_01",
      "Loading C:\\Users\\Steve\\mods\\a.jar and /home/steve/b.jar for 123e4567-e89b-12d3-a456-426614174000",
  };
  // The low four bits are the redaction switches, and the top bit turns the format on. 0x00 has
  // all switches off and 0x0F all on; 0x95 takes ips and paths with loader 1 and format 1; 0xEA
  // takes uuids and players with format 2, and its loader bits 6 wrap to 0.
  for (std::uint8_t flags : {0x00, 0x0F, 0x95, 0xEA}) {
    std::string input;
    input += static_cast<char>(flags);
    // The limit on listed templates; each seed has two, so both are listed.
    input += static_cast<char>(25);
    // The explicit length is needed because the value holds NUL bytes. The fuzzer copies it in the
    // host's byte order; little-endian gives 86400.
    input.append("\x80\x51\x01\x00\x00\x00\x00\x00", 8);  // a creation time in 1970
    // Starting from a std::string makes each '\0' an appended character; added to a bare literal
    // it would be pointer arithmetic.
    input += std::string("latest.log") + '\0' + "1.20.1" + '\0' + samples[0] + '\0' + "Mixin apply failed" + '\0' +
             "Update the mod in /opt/mc/mods" + '\0' + samples[1];
    seeds.push_back({"report_" + std::to_string(flags), input});
  }
  return seeds;
}

// The update records, each after the byte that tells the fuzzer which record it is: object and array forms,
// a phase as an object, escapes, and the pretty layouts the programs write.
std::vector<Seed> update_records() {
  // As long as a SHA-256 digest in hex.
  const std::string hash(64, 'a');
  const std::string artifact = R"({"url":"https://u.example/kvt/releases/p.kvtupdate","size":1234,"sha256":")" + hash +
                               R"(","signatureUrl":"https://u.example/kvt/releases/p.kvtupdate.sig"})";
  return {
      {"manifest",
       std::string(1, '\0') +
           R"({"schema":"zarn.kvt.update-manifest.v1","product":"nuvrel-log-analyzer","channel":"beta",)"
           R"("version":"0.2.0","publishedAt":"2024-05-01T12:00:00Z","minimumUpdaterVersion":"1.0.0",)"
           R"("releaseNotes":"Fixes \u00e9\n\ud83d\ude00","package":)" + artifact + "}"},
      {"manifest_array",
       std::string(1, '\0') + R"(["s","p","beta","0.2.0","t","1.0.0","",["u",18446744073709551615,"h","v"]])"},
      {"package",
       std::string(1, '\1') + "{\n  \"schema\": \"zarn.kvt.update-package.v1\",\n  \"product\": "
                              "\"nuvrel-log-analyzer\",\n  \"version\": \"0.2.0\",\n  \"files\": [\n    {\n"
                              "      \"path\": \"payload/nuvrel_log_analyzer.exe\",\n      \"size\": 10,\n"
                              "      \"sha256\": \"" + hash + "\"\n    },\n    [\"payload/kvt_updater.exe\", 20, \"" +
           hash + "\"]\n  ]\n}"},
      {"journal",
       std::string(1, '\2') + "{\n  \"schema\": \"zarn.kvt.update-journal.v1\",\n  \"sessionId\": "
                              "\"4242-1700000000000\",\n  \"targetVersion\": \"0.2.0\",\n  \"parentPid\": 4242,\n"
                              "  \"installDir\": \"/opt/nuvrel\",\n  \"applicationPath\": "
                              "\"/opt/nuvrel/nuvrel_log_analyzer.exe\",\n  \"stagingDir\": \"/data/updates/1\",\n"
                              "  \"confirmationPath\": \"/data/updates/1/startup-confirmed.txt\",\n  \"phase\": "
                              "\"prepared\"\n}"},
      {"journal_phase_object",
       std::string(1, '\2') + R"(["zarn.kvt.update-journal.v1","1-2","0.2.0",4294967295,"/a","/a/b","/s","/s/c",)"
                              R"({"rolledBack":null}])"},
  };
}

// Signature texts of the fixed fuzz key: the channel form and the minisign text itself (see the fuzzer for
// the leading byte), prehashed and legacy, and base64 texts near each fault of the strict decoder.
std::vector<Seed> update_signatures() {
  using namespace nuvrel::fuzz;
  const std::string good = minisign_text(SIGNED_DATA, "timestamp:1700000000\tfile:latest.json", true);
  std::string crlf;
  // Both arms must be std::string for the conditional to have one type.
  for (char c : good) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  // Leading byte 0 marks the minisign text itself and 1 the base64 channel form, which here is
  // wrapped in a byte order mark and line breaks.
  return {
      {"minisign_prehashed", std::string(1, '\0') + good},
      {"minisign_crlf", std::string(1, '\0') + crlf},
      {"minisign_legacy", std::string(1, '\0') + minisign_text(SIGNED_DATA, "legacy", false)},
      {"channel_prehashed", "\1\xEF\xBB\xBF\n" + to_base64(good) + "\r\n"},
  };
}

// "AB==" leaves non-zero bits after its single byte, which would encode back as "AA=="; "AAAAA"
// has one symbol too many for whole bytes; "Zm9vYg" is the padded seed without its "==". The last
// text is for the UTF-8 check: its valid prefix is 12 bytes, before a cut-off three-byte sequence.
const std::vector<Seed> BASE64_TEXTS = {
    {"canonical", "Zm9vYmFy"},  {"padded", "Zm9vYg=="},        {"last_symbol", "AB=="},
    {"symbol", "Zm-_"},         {"length", "AAAAA"},           {"padding", "Zm9vYg"},
    {"utf8", "h\xC3\xA9llo \xF0\x9F\x98\x80 \xE2\x82"},
};

void write(const fs::path& folder, const std::vector<Seed>& seeds) {
  fs::create_directories(folder);
  for (const Seed& seed : seeds) {
    // Binary mode keeps the line ends of the seeds as they are, where a platform would translate
    // them.
    std::ofstream out(folder / seed.name, std::ios::binary | std::ios::trunc);
    out.write(seed.bytes.data(), static_cast<std::streamsize>(seed.bytes.size()));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seeds <corpus folder>\n");
    return 2;
  }
  const fs::path root = argv[1];
  // Built once, since both the zip and the scan_mods corpora take the same jars.
  const std::vector<Seed> jar_seeds = jars();
  std::vector<Seed> books = RULE_BOOKS;
  books.push_back({"default", std::string(nuvrel::default_rule_book_text())});

  std::vector<Seed> logs = LOGS;
  logs.push_back({"long_event", long_event_log()});
  write(root / "parse_log", logs);
  // Takes LOGS without the long event: that log is over 4200 bytes, and the normalize fuzzer
  // returns at once above 4096.
  write(root / "normalize", LOGS);
  write(root / "redact", logs);
  write(root / "zip", jar_seeds);
  write(root / "scan_mods", jar_seeds);
  write(root / "rule_book", books);
  write(root / "mod_metadata", METADATA);
  write(root / "report", report_inputs());
  write(root / "update_records", update_records());
  write(root / "update_signature", update_signatures());
  write(root / "base64", BASE64_TEXTS);
  return 0;
}
