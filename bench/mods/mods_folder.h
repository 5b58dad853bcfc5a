// Writes a synthetic mods folder: jars of a few thousand entries each, grouped by package like real jars
// (top-level classes, inner classes, resources, a manifest), with every kind of metadata file in turn.
// Used by the scan benchmark and by anyone who needs a realistic folder to run the engine on.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/zip_writer.h"

namespace nuvrel::bench {

struct ModsFolderShape {
  int jars = 300;
  int entries_per_jar = 2000;  // class entries and resources, the metadata files not counted
  int class_bytes = 512;       // uncompressed size of each class body
};

// Class-like bytes: a constant-pool-ish run of names that compresses, and a varying tail that does not.
inline std::string class_body(int jar, int index, int size) {
  std::string body = "\xCA\xFE\xBA\xBE\x00\x00\x00\x41java/lang/Object;Lnet/minecraft/world/level/Level;";
  std::uint32_t seed = static_cast<std::uint32_t>(jar * 7919 + index * 104729 + 1);
  while (static_cast<int>(body.size()) < size) {
    seed = seed * 1103515245u + 12345u;
    body += (seed >> 28) < 6 ? static_cast<char>(seed >> 16) : "getValue()V"[(seed >> 16) % 11];
  }
  body.resize(static_cast<std::size_t>(size));
  return body;
}

// The metadata of jar `j`: neoforge, forge, fabric, quilt, plugin.yml, and a broken mods.toml that falls
// back to fabric.mod.json.
inline std::vector<test_zip::Item> metadata_items(int j) {
  const std::string id = "mod" + std::to_string(j);
  const std::string toml =
      "modLoader = \"javafml\"\nloaderVersion = \"[47,)\"\nlicense = \"MIT\"\n[[mods]]\nmodId = \"" + id +
      "\"\nversion = \"${file.jarVersion}\"\ndisplayName = \"Mod " + std::to_string(j) +
      "\"\ndescription = '''\nA generated mod.\n'''\n[[dependencies." + id +
      "]]\nmodId = \"minecraft\"\nmandatory = true\nversionRange = \"[1.20.1,)\"\n";
  const std::string fabric =
      R"({"schemaVersion": 1, "id": ")" + id + R"(", "version": "1.0.0", "name": "Mod )" + std::to_string(j) +
      R"(", "entrypoints": {"main": ["com.example.Main"]}, "depends": {"fabricloader": ">=0.14"}})";
  switch (j % 6) {
    case 0:
      return {{.name = "META-INF/neoforge.mods.toml", .data = toml}};
    case 1:
      return {{.name = "META-INF/mods.toml", .data = toml}};
    case 2:
      return {{.name = "fabric.mod.json", .data = fabric}};
    case 3:
      return {{.name = "quilt.mod.json",
               .data = R"({"schema_version": 1, "quilt_loader": {"group": "com.example", "id": ")" + id +
                       R"(", "version": "1.0.0", "metadata": {"name": "Mod )" + std::to_string(j) + R"("}}})"}};
    case 4:
      return {{.name = "plugin.yml", .data = "name: " + id + "\nversion: '1.0'\nmain: com.example.Main\n"}};
    default:
      return {{.name = "META-INF/mods.toml", .data = "[[mods]\nmodId = \"" + id + "\"\n"},
              {.name = "fabric.mod.json", .data = fabric}};
  }
}

inline std::string jar_bytes(int j, const ModsFolderShape& shape) {
  std::vector<test_zip::Item> items = {{.name = "META-INF/MANIFEST.MF", .data = "Manifest-Version: 1.0\r\n\r\n"}};
  for (test_zip::Item& m : metadata_items(j)) items.push_back(std::move(m));
  const std::string base = "com/example" + std::to_string(j) + "/mod" + std::to_string(j) + "/";
  const int packages = 20 + j % 60;
  for (int i = 0; i < shape.entries_per_jar; ++i) {
    const int package = i * packages / shape.entries_per_jar;
    const std::string folder = base + "feature" + std::to_string(package) + "/";
    if (i % 20 == 19) {
      items.push_back({.name = "assets/mod" + std::to_string(j) + "/textures/item/t" + std::to_string(i) + ".png",
                       .data = class_body(j, i, 200),
                       .method = 0});
    } else {
      const bool inner = i % 3 == 2;
      const std::string name =
          folder + "Class" + std::to_string(inner ? i - 1 : i) + (inner ? "$Inner" : "") + ".class";
      items.push_back({.name = name, .data = class_body(j, i, shape.class_bytes)});
    }
  }
  return test_zip::build(items).bytes;
}

// Writes the jars into `folder` (created when missing). Throws on a write failure.
inline void write_mods_folder(const std::filesystem::path& folder, const ModsFolderShape& shape) {
  std::filesystem::create_directories(folder);
  for (int j = 0; j < shape.jars; ++j) {
    const std::string bytes = jar_bytes(j, shape);
    std::ofstream out(folder / ("mod-" + std::to_string(j) + ".jar"), std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + (folder / ("mod-" + std::to_string(j) + ".jar")).string());
  }
}

}  // namespace nuvrel::bench
