/*
 * Builds synthetic game logs in memory, fully determined by a seed, a size and a shape. Two shapes
 * are filled directly; the others come from a Writer, which appends sessions of random events to
 * one string until the size is reached. Text and namespace index draw on the same table of mods,
 * built once from a fixed seed, so the packages named in loggers and stack frames are ones the
 * index was given. All random choices of a log run through one generator in sequence, so adding,
 * dropping or reordering a draw changes everything after it for the same seed.
 */
#include "bench/log_generator.h"

#include "logcore/patterns.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace nuvrel::bench {

namespace {

// Both views point at string literals; make_mods copies them into the strings that a GeneratedMod
// owns.
struct KnownMod {
  std::string_view id;
  std::string_view root;
};

// Real-looking ids and root packages; more mods are made from syllables below.
constexpr std::array<KnownMod, 32> KNOWN_MODS{{
    {"create", "com.simibubi.create"},
    {"jei", "mezz.jei"},
    {"sodium", "me.jellysquid.mods.sodium"},
    {"iris", "net.coderbot.iris"},
    {"journeymap", "journeymap"},
    {"botania", "vazkii.botania"},
    {"quark", "org.violetmoon.quark"},
    {"mekanism", "mekanism"},
    {"ae2", "appeng"},
    {"thermal", "cofh.thermal"},
    {"tconstruct", "slimeknights.tconstruct"},
    {"waystones", "net.blay09.mods.waystones"},
    {"curios", "top.theillusivec4.curios"},
    {"farmersdelight", "vectorwing.farmersdelight"},
    {"immersiveengineering", "blusunrize.immersiveengineering"},
    {"ftbquests", "dev.ftb.mods.ftbquests"},
    {"kubejs", "dev.latvian.mods.kubejs"},
    {"architectury", "dev.architectury"},
    {"cloth_config", "me.shedaniel.clothconfig2"},
    {"rei", "me.shedaniel.rei"},
    {"lithium", "me.jellysquid.mods.lithium"},
    {"ferritecore", "malte0811.ferritecore"},
    {"modernfix", "org.embeddedt.modernfix"},
    {"geckolib", "software.bernie.geckolib"},
    {"terrablender", "terrablender"},
    {"biomesoplenty", "biomesoplenty"},
    {"alexsmobs", "com.github.alexthe666.alexsmobs"},
    {"citadel", "com.github.alexthe666.citadel"},
    {"twilightforest", "twilightforest"},
    {"xaerominimap", "xaero.minimap"},
    {"embeddium", "org.embeddedt.embeddium"},
    {"supplementaries", "net.mehvahdjukaar.supplementaries"},
}};

// The sizes of these lists are part of the output: a draw is taken below the size and used as an
// index, so a longer list changes the logs of every seed. An array with fewer entries than its
// declared size still compiles and yields empty words.
constexpr std::array<std::string_view, 24> SYLLABLES{"vol", "tra", "mek", "zen", "or",  "ka",  "lum", "dra",
                                                      "fen", "qui", "bor", "tel", "ix",  "ven", "sol", "mar",
                                                      "ny",  "gar", "pha", "ros", "tin", "cel", "dur", "ash"};
constexpr std::array<std::string_view, 8> DOMAINS{"com.github", "io.github", "net", "dev", "com", "org", "me", "xyz"};
constexpr std::array<std::string_view, 12> SUBPACKAGES{"client",      "common",      "mixin",   "content.blocks",
                                                       "world.gen",   "network",     "compat.jei", "data",
                                                       "api",         "config",      "item",    "entity"};
constexpr std::array<std::string_view, 20> CLASS_WORDS{"Block", "Entity", "Renderer", "Handler", "Manager",
                                                       "Registry", "Tile", "Network", "Packet", "Config",
                                                       "Recipe", "Screen", "Menu", "Model", "Loader",
                                                       "Event", "Util", "Helper", "Kinetic", "Fluid"};
constexpr std::array<std::string_view, 12> METHODS{"tick", "onLoad", "render", "handle", "apply", "init",
                                                   "register", "lambda$init$0", "update", "serialize",
                                                   "read", "write"};
constexpr std::array<std::string_view, 16> PLAYERS{"Steve", "Alex", "xX_Creeper_Xx", "Notch_fan99", "Dev",
                                                   "BuilderBob", "RedstoneRita", "a_miner", "Kai2011",
                                                   "Lumi", "TheFarmer", "Griefer_42", "Zed", "MayaCraft",
                                                   "Otto_von_B", "qwerty123"};
constexpr std::array<std::string_view, 40> WORDS{
    "hello", "anyone", "base", "diamonds", "come", "here", "lag", "again", "server", "restart", "where",
    "is", "the", "nether", "portal", "brb", "food", "need", "iron", "trade", "villager", "farm", "broken",
    "fixed", "thanks", "lol", "creeper", "blew", "up", "my", "house", "who", "has", "spare", "wood",
    "build", "bridge", "tonight", "ok", "gg"};
constexpr std::array<std::string_view, 10> THINGS{"brass_casing", "cogwheel", "andesite_alloy", "mechanical_press",
                                                  "copper_valve_handle", "oak_crate", "fluid_tank", "ore",
                                                  "deepslate_ore", "steel_ingot"};
// Each entry stops after the colon; frame() adds a random line number and the closing parenthesis.
// The same holds for JAVA_FRAMES.
constexpr std::array<std::string_view, 8> MC_FRAMES{
    "net.minecraft.server.MinecraftServer.tickServer(MinecraftServer.java:",
    "net.minecraft.server.level.ServerLevel.tick(ServerLevel.java:",
    "net.minecraft.world.level.Level.guardEntityTick(Level.java:",
    "net.minecraft.client.Minecraft.runTick(Minecraft.java:",
    "net.minecraft.world.level.chunk.LevelChunk.postProcessGeneration(LevelChunk.java:",
    "net.minecraftforge.eventbus.EventBus.post(EventBus.java:",
    "net.fabricmc.loader.impl.launch.knot.Knot.launch(Knot.java:",
    "cpw.mods.modlauncher.Launcher.run(Launcher.java:"};
constexpr std::array<std::string_view, 6> JAVA_FRAMES{
    "java.base/java.lang.Thread.run(Thread.java:",
    "java.base/java.util.ArrayList.forEach(ArrayList.java:",
    "java.base/java.util.concurrent.CompletableFuture$AsyncSupply.run(CompletableFuture.java:",
    "java.base/jdk.internal.reflect.DirectMethodHandleAccessor.invoke(DirectMethodHandleAccessor.java:",
    "java.base/java.lang.reflect.Method.invoke(Method.java:",
    "java.base/java.util.HashMap.forEach(HashMap.java:"};
constexpr std::array<std::string_view, 8> MC_CLASSES{
    "net.minecraft.world.level.Level", "net.minecraft.client.renderer.LevelRenderer",
    "net.minecraft.world.entity.LivingEntity", "net.minecraft.server.level.ServerPlayer",
    "net.minecraft.world.level.block.entity.BlockEntity", "net.minecraft.client.gui.screens.TitleScreen",
    "net.minecraft.world.item.ItemStack", "net.minecraft.server.MinecraftServer"};
constexpr std::array<std::string_view, 6> NON_ASCII{
    "Grüße aus München! Wer hat Lust auf eine Runde?",
    "Ça marche, on se retrouve à la base près du château",
    "日本語のテスト: サーバーに接続しました",
    "Ошибка загрузки ресурса, повтор через 5 секунд",
    "Ελληνικά: ο διακομιστής επανεκκινείται",
    "Ärger mit dem Übergang: Größe überschritten"};

// The number of seeds stack_trace() chooses from, and so the upper limit on distinct trace bodies
// in one log, however long it is.
constexpr std::uint64_t TRACE_SHAPES = 300;

// Appends log text to a string it does not own. The string, the generator and the mods are held by
// reference and must outlive the writer, and the list of mods must not be empty, because mod()
// indexes into it without a check.
class Writer {
 public:
  Writer(std::string& out, Rng& rng, const std::vector<GeneratedMod>& mods, bool long_traces = false)
      : out_(out), rng_(rng), mods_(mods), long_traces_(long_traces) {}

  // Sets the header form, day and clock for the events that follow, so it comes before the first
  // event(). A dated session opens with two lines that carry loggers, an undated one with a single
  // line without a logger.
  void start_session(bool dated) {
    dated_ = dated;
    day_ = 1 + static_cast<int>(rng_.below(28));
    seconds_ = static_cast<int>(rng_.below(86400));
    if (dated_) {
      header("main", "INFO", "cpw.mods.modlauncher.Launcher/MODLAUNCHER");
      out_ += "ModLauncher running: args [--launchTarget, forgeclient, --fml.forgeVersion, 47.2.0, --fml.mcVersion, "
              "1.20.1, --gameDir, C:\\Users\\Steve\\AppData\\Roaming\\.minecraft]\n";
      header("main", "INFO", "net.minecraftforge.fml.loading.FMLLoader/CORE");
      out_ += "Forge mod loading, version 47.2.0, for MC 1.20.1 with MCP 20230612.114412\n";
    } else {
      header("main", "INFO", {});
      out_ += "Loading Minecraft 1.20.1 with Fabric Loader 0.15.7\n";
    }
  }

  // One event: a header line and, for some kinds, continuation lines.
  void event() {
    // The clock moves before the kind is chosen, so every kind of event gets its time the same way
    // and header() itself never advances it.
    advance_clock();
    // The limits below are cumulative, in thousandths: r = 650 fails "< 600" and passes "< 680",
    // so it gives a player line, and that kind has 680 - 600 = 80 in 1000 events. Raising one
    // limit takes its share from the next kind; entity_line() gets the remaining 195.
    const std::uint64_t r = rng_.below(1000);
    // With long traces, half of the events end here. The chain below then sees only r from 500 up,
    // so vanilla, mod and mixin lines do not occur, missing resources keep 500 to 509, and the
    // later trace band still adds its 40 in 1000.
    if (long_traces_ && r < 500) return stack_trace();
    if (r < 220) return vanilla_info();
    if (r < 340) return mod_info();
    if (r < 430) return mixin_line();
    if (r < 510) return missing_resource();
    if (r < 560) return config_path();
    if (r < 600) return cant_keep_up();
    if (r < 680) return player_line();
    if (r < 690) return chat();
    if (r < 760) return hex_line();
    if (r < 800) return stack_trace();
    if (r < 805) return non_ascii();
    return entity_line();
  }

 private:
  // Adds 0 to 2 seconds, so neighbouring events may share a time but never run backwards within a
  // day. The sum may pass 86400; header() wraps it.
  void advance_clock() { seconds_ += static_cast<int>(rng_.below(3)); }

  // Expects a value from 0 to 99: 7 gives "07". Hundreds are dropped, so 123 would give "23".
  void two_digits(int v) {
    out_.push_back(static_cast<char>('0' + v / 10 % 10));
    out_.push_back(static_cast<char>('0' + v % 10));
  }
  void number(std::uint64_t v) { out_ += std::to_string(v); }
  void signed_number(std::int64_t v) { out_ += std::to_string(v); }
  // Takes one draw per digit, unlike commit_hash(), whose digits are fixed for a mod.
  void hex(unsigned digits) {
    static constexpr char H[] = "0123456789abcdef";
    for (unsigned i = 0; i < digits; ++i) out_.push_back(H[rng_.below(16)]);
  }
  template <std::size_t K>
  std::string_view pick(const std::array<std::string_view, K>& list) {
    return list[rng_.below(K)];
  }
  const GeneratedMod& mod() { return mods_[rng_.below(mods_.size())]; }
  // Cannot run into an empty list: make_mods() puts the root package first in each mod.
  std::string_view package_of(const GeneratedMod& m) { return m.packages[rng_.below(m.packages.size())]; }
  void class_name() {
    out_ += pick(CLASS_WORDS);
    out_ += pick(CLASS_WORDS);
  }
  // A mod has a few mixins and one commit hash, the same in every session.
  static std::uint64_t seed_of(const GeneratedMod& m) {
    // Hashing the id, not drawing from rng_, ties the derived names to the mod alone, so they are
    // equal at any point of the log and for any log seed.
    Fnv1a64 h;
    h.put(m.id);
    return h.value();
  }
  // The one draw from rng_ picks one of four seeds next to the mod's hash; the words then come
  // from that local generator. A mod therefore shows at most four mixin names, however often it is
  // picked.
  void mixin_name(const GeneratedMod& m) {
    Rng fixed(seed_of(m) + rng_.below(4));
    out_ += CLASS_WORDS[fixed.below(CLASS_WORDS.size())];
    out_ += CLASS_WORDS[fixed.below(CLASS_WORDS.size())];
    out_ += "Mixin";
  }
  // Draws nothing from rng_, so all 40 digits repeat exactly whenever the same mod is logged and
  // the sequence of the log is not moved on.
  void commit_hash(const GeneratedMod& m) {
    static constexpr char H[] = "0123456789abcdef";
    Rng fixed(seed_of(m));
    for (int i = 0; i < 40; ++i) out_.push_back(H[fixed.below(16)]);
  }

  // "[12:34:56] [thread/LEVEL] [logger]: " or "[14Jan2024 12:34:56.789] ...".
  void header(std::string_view thread, std::string_view level, std::string_view logger) {
    // Wraps at midnight while day_ stays as it is: 90061 seconds become 3661, printed as 01:01:01
    // under the same date.
    const int s = seconds_ % 86400;
    out_.push_back('[');
    if (dated_) {
      two_digits(day_);
      out_ += "Jan2024 ";
    }
    two_digits(s / 3600);
    out_.push_back(':');
    two_digits(s / 60 % 60);
    out_.push_back(':');
    two_digits(s % 60);
    if (dated_) {
      // Milliseconds are one digit and then two more, which keeps leading zeros. These two draws
      // happen only in dated sessions, so the header form also affects all later random choices.
      out_.push_back('.');
      out_.push_back(static_cast<char>('0' + rng_.below(10)));
      two_digits(static_cast<int>(rng_.below(100)));
    }
    out_ += "] [";
    out_ += thread;
    out_.push_back('/');
    out_ += level;
    out_.push_back(']');
    // An empty logger leaves out its brackets altogether, giving "[12:34:56] [main/INFO]: ".
    if (!logger.empty()) {
      out_ += " [";
      out_ += logger;
      out_.push_back(']');
    }
    out_ += ": ";
  }

  // Replaces the content of logger and writes nothing to the log, since the caller needs the name
  // before it calls header(). The result looks like "mezz.jei.Handler/".
  void mod_logger(const GeneratedMod& m, std::string& logger) {
    logger.assign(package_of(m));
    logger += '.';
    logger += pick(CLASS_WORDS);
    logger += '/';
  }

  // Two prefixes with 16 numbers each, so at most 32 thread names occur.
  void worker_thread(std::string& thread) {
    thread = rng_.chance(50) ? "Worker-Main-" : "modloading-worker-";
    thread += std::to_string(rng_.below(16));
  }

  void vanilla_info() {
    header("Server thread", "INFO", dated_ ? "net.minecraft.server.MinecraftServer/" : "");
    switch (rng_.below(6)) {
      case 0: out_ += "Preparing spawn area: "; number(rng_.below(101)); out_ += "%"; break;
      case 1: out_ += "Loaded "; number(1000 + rng_.below(9000)); out_ += " recipes"; break;
      case 2: out_ += "Saving chunks for level 'ServerLevel[world]'/minecraft:overworld"; break;
      case 3: out_ += "Time elapsed: "; number(rng_.below(5000)); out_ += " ms"; break;
      case 4: out_ += "ThreadedAnvilChunkStorage (world): All chunks are saved"; break;
      default: out_ += "Reloading ResourceManager: vanilla, mod_resources, "; out_ += mod().id; break;
    }
    out_.push_back('\n');
  }

  // One mod is drawn for the whole event, so the logger's package and the id in the message belong
  // together. Logger and thread are complete before header() starts to write.
  void mod_info() {
    const GeneratedMod& m = mod();
    std::string logger, thread;
    mod_logger(m, logger);
    worker_thread(thread);
    header(thread, rng_.chance(80) ? "INFO" : "DEBUG", logger);
    switch (rng_.below(4)) {
      case 0:
        out_ += m.id;
        out_ += " 1.";
        number(rng_.below(21));
        out_ += ".";
        number(rng_.below(10));
        out_ += " initializing! Commit hash: ";
        commit_hash(m);
        break;
      case 1:
        out_ += "Registered ";
        number(rng_.below(400));
        out_ += " blocks and ";
        number(rng_.below(900));
        out_ += " items";
        break;
      case 2: out_ += "Loaded config for "; out_ += m.id; out_ += " in "; number(rng_.below(300)); out_ += "ms"; break;
      default:
        out_ += "Sending handshake packet id ";
        number(rng_.below(64));
        out_ += " to channel ";
        out_ += m.id;
        out_ += ":main";
        break;
    }
    out_.push_back('\n');
  }

  // The first form names the mod only by its id in the config file name, under a general logger;
  // the second also has one of the mod's packages as its logger.
  void mixin_line() {
    const GeneratedMod& m = mod();
    if (rng_.chance(50)) {
      header("main", "DEBUG", "mixin/");
      out_ += "Mixing ";
      mixin_name(m);
      out_ += " from ";
      out_ += m.id;
      out_ += ".mixins.json into ";
      out_ += pick(MC_CLASSES);
    } else {
      std::string logger;
      mod_logger(m, logger);
      header("main", "DEBUG", logger);
      out_ += "Transforming ";
      out_ += pick(MC_CLASSES);
      out_ += " with mixin ";
      out_ += m.id;
      out_ += ".mixins.json:";
      mixin_name(m);
    }
    out_.push_back('\n');
  }

  // Each case ends right after a namespaced prefix, and the shared tail adds the name, for example
  // "Missing texture create:block/" and "cogwheel".
  void missing_resource() {
    const GeneratedMod& m = mod();
    std::string thread;
    worker_thread(thread);
    header(thread, "WARN", rng_.chance(50) ? "net.minecraft.client.resources.model.ModelBakery/" : "");
    switch (rng_.below(3)) {
      case 0: out_ += "Missing texture "; out_ += m.id; out_ += ":block/"; break;
      case 1: out_ += "Unable to load model: '"; out_ += m.id; out_ += ":item/"; break;
      default: out_ += "Parsing error loading recipe "; out_ += m.id; out_ += ":"; break;
    }
    out_ += pick(THINGS);
    out_.push_back('\n');
  }

  void config_path() {
    const GeneratedMod& m = mod();
    header("main", "WARN", dated_ ? "net.minecraftforge.common.ForgeConfigSpec/CORE" : "");
    out_ += "Configuration file ";
    if (rng_.chance(50)) {
      out_ += "C:\\Users\\";
      out_ += pick(PLAYERS);
      out_ += "\\AppData\\Roaming\\.minecraft\\config\\";
    } else {
      out_ += "/home/";
      out_ += pick(PLAYERS);
      out_ += "/.minecraft/config/";
    }
    out_ += m.id;
    out_ += "-common.toml is not correct. Correcting";
    out_.push_back('\n');
  }

  void cant_keep_up() {
    header("Server thread", "WARN", dated_ ? "net.minecraft.server.MinecraftServer/" : "");
    // The value is kept because it is printed twice, the second time as ticks of 50 ms rounded
    // down: 2043 ms are 40 ticks.
    const std::uint64_t ms = 2000 + rng_.below(20000);
    out_ += "Can't keep up! Is the server overloaded? Running ";
    number(ms);
    out_ += "ms or ";
    number(ms / 50);
    out_ += " ticks behind\n";
  }

  void player_line() {
    const std::string_view p = pick(PLAYERS);
    header("Server thread", "INFO", dated_ ? "net.minecraft.server.players.PlayerList/" : "");
    switch (rng_.below(4)) {
      case 0:
        out_ += "UUID of player ";
        out_ += p;
        out_ += " is ";
        // Groups of 8, 4, 4, 4 and 12 digits give the usual UUID layout. All digits are random, so
        // the same player gets another UUID each time.
        hex(8); out_ += '-'; hex(4); out_ += '-'; hex(4); out_ += '-'; hex(4); out_ += '-'; hex(12);
        break;
      case 1:
        out_ += p;
        out_ += "[/";
        number(rng_.below(256)); out_ += '.'; number(rng_.below(256)); out_ += '.';
        number(rng_.below(256)); out_ += '.'; number(rng_.below(256));
        out_ += ':';
        number(1024 + rng_.below(60000));
        out_ += "] logged in with entity id ";
        number(rng_.below(100000));
        out_ += " at (";
        // The cast comes before the subtraction because the draw is unsigned: 5 - 10000 would wrap
        // round to a huge number. The result lies between -10000 and 9999.
        signed_number(static_cast<std::int64_t>(rng_.below(20000)) - 10000);
        out_ += ".5, ";
        number(rng_.below(320));
        out_ += ".0, ";
        signed_number(static_cast<std::int64_t>(rng_.below(20000)) - 10000);
        out_ += ".5)";
        break;
      case 2: out_ += p; out_ += " joined the game"; break;
      default: out_ += p; out_ += " left the game"; break;
    }
    out_.push_back('\n');
  }

  // Free text: many distinct templates, as real chat gives.
  void chat() {
    header("Server thread", "INFO", dated_ ? "net.minecraft.server.MinecraftServer/" : "");
    out_ += "<";
    out_ += pick(PLAYERS);
    out_ += ">";
    // Two to seven words; the count is drawn once, ahead of the loop, so that it does not change
    // while the words are drawn.
    const std::uint64_t words = 2 + rng_.below(6);
    for (std::uint64_t i = 0; i < words; ++i) {
      out_.push_back(' ');
      out_ += pick(WORDS);
    }
    out_.push_back('\n');
  }

  void hex_line() {
    header("Render thread", rng_.chance(50) ? "WARN" : "INFO", "");
    if (rng_.chance(50)) {
      out_ += "OpenGL debug message: id=";
      number(rng_.below(2000));
      out_ += ", source=API, type=ERROR, severity=HIGH, message='GL_INVALID_OPERATION error generated. 0x";
      hex(4);
      out_ += "'";
    } else {
      out_ += "Allocated native buffer at 0x";
      hex(12);
      out_ += " (";
      number(rng_.below(1 << 20));
      out_ += " bytes)";
    }
    out_.push_back('\n');
  }

  void frame() {
    out_ += "\tat ";
    // Of 100 frames about 40 come from a mod, 35 from the game and its loaders and 25 from the
    // Java runtime.
    const std::uint64_t r = rng_.below(100);
    if (r < 40) {
      // The same mod serves the module prefix, the package and the jar suffix, so all parts of a
      // frame agree on its owner. Only the package is there in every mod frame; the prefix and the
      // suffix each depend on a draw of their own.
      const GeneratedMod& m = mod();
      if (rng_.chance(30)) {
        out_ += "TRANSFORMER/";
        out_ += m.id;
        out_ += "@1.0/";
      }
      out_ += package_of(m);
      out_ += '.';
      class_name();
      out_ += '.';
      out_ += pick(METHODS);
      out_ += '(';
      // A second class name is drawn here, so the file name need not match the class before it.
      class_name();
      out_ += ".java:";
      number(1 + rng_.below(900));
      out_ += ')';
      if (rng_.chance(30)) {
        out_ += " ~[";
        out_ += m.id;
        // The "%23" goes into the log as it stands, since the text is appended and not used as a
        // format string.
        out_ += "-1.20.1.jar%23";
        number(rng_.below(300));
        out_ += "!/:?] {re:mixin,re:classloading}";
      }
    } else if (r < 75) {
      out_ += pick(MC_FRAMES);
      number(1 + rng_.below(3000));
      out_ += ')';
    } else {
      out_ += pick(JAVA_FRAMES);
      number(1 + rng_.below(2000));
      out_ += ')';
    }
    out_.push_back('\n');
  }

  // Writes the exception and its line end without any prefix, so it serves both as the head of a
  // trace and as the rest of a "Caused by: " line.
  void exception_line() {
    switch (rng_.below(5)) {
      case 0:
        out_ += "java.lang.NullPointerException: Cannot invoke \"net.minecraft.world.entity.Entity.getX()\" because "
                "\"entity\" is null";
        break;
      case 1:
        out_ += "java.lang.IllegalStateException: Duplicate registration ";
        out_ += mod().id;
        out_ += ':';
        out_ += pick(THINGS);
        break;
      case 2: out_ += "java.util.ConcurrentModificationException: null"; break;
      case 3:
        out_ += "java.lang.ClassCastException: class ";
        out_ += package_of(mod());
        out_ += '.';
        class_name();
        out_ += " cannot be cast to class net.minecraft.world.level.block.entity.BlockEntity";
        break;
      default:
        out_ += "org.spongepowered.asm.mixin.transformer.throwables.MixinTransformerError: An unexpected critical "
                "error was encountered";
        break;
    }
    out_.push_back('\n');
  }

  // A log repeats a few hundred distinct traces: each trace is drawn from its own seed, so the same shape
  // gives the same frames.
  void stack_trace() {
    // Drawn even when the header below uses "Server thread" instead, so rng_ moves on by the same
    // number of draws either way.
    std::string thread;
    worker_thread(thread);
    // Two generators split the event: shape decides logger, level, exception and frames, which
    // repeat with the seed, while rng_ decides the thread and, through header(), the time.
    Rng shape(0x7ace0000 + rng_.below(TRACE_SHAPES));
    const bool with_logger = shape.chance(40);
    std::string logger;
    // Writes to the same string but draws from shape, so the frames leave rng_ untouched. Its
    // clock and header form are the defaults, not those of the session, so the header has to be
    // written by this writer and not by traced.
    Writer traced(out_, shape, mods_);
    if (with_logger) traced.mod_logger(traced.mod(), logger);
    // The two draws in this call may be evaluated in either order; the output stays the same only
    // because they come from different generators.
    header(rng_.chance(50) ? "Server thread" : thread, shape.chance(10) ? "FATAL" : "ERROR", logger);
    out_ += "Exception caught during firing event: ";
    out_ += shape.chance(50) ? "net.minecraftforge.event.TickEvent$LevelTickEvent" : "null";
    out_.push_back('\n');
    traced.exception_line();
    // 200 to 799 frames with long traces, otherwise 4 to 27. long_traces_ is read from this
    // writer, as traced was made without it.
    const std::uint64_t frames = long_traces_ ? 200 + shape.below(600) : 4 + shape.below(24);
    for (std::uint64_t i = 0; i < frames; ++i) traced.frame();
    if (shape.chance(40)) {
      out_ += "Caused by: ";
      traced.exception_line();
      const std::uint64_t more = 2 + shape.below(8);
      for (std::uint64_t i = 0; i < more; ++i) traced.frame();
      out_ += "\t... ";
      number(frames);
      // The number before this is the frame count of the outer trace, not a new draw, so it
      // repeats with the shape as well.
      out_ += " more\n";
    }
  }

  void non_ascii() {
    header("Server thread", "INFO", "");
    out_ += "<";
    out_ += pick(PLAYERS);
    out_ += "> ";
    out_ += pick(NON_ASCII);
    out_.push_back('\n');
  }

  void entity_line() {
    header("Server thread", "WARN", dated_ ? "net.minecraft.server.network.ServerGamePacketListenerImpl/" : "");
    out_ += pick(PLAYERS);
    out_ += " moved too quickly! ";
    // Gives -200 to 199 before the point. The digits after it are not padded, so a draw of 7 is
    // written as ".7".
    signed_number(static_cast<std::int64_t>(rng_.below(400)) - 200);
    out_ += ".";
    number(rng_.below(100));
    out_ += ",";
    number(rng_.below(10));
    out_ += ",";
    signed_number(static_cast<std::int64_t>(rng_.below(400)) - 200);
    out_ += " at ";
    signed_number(static_cast<std::int64_t>(rng_.below(20000)) - 10000);
    out_ += ", ";
    number(rng_.below(320));
    out_ += ", ";
    signed_number(static_cast<std::int64_t>(rng_.below(20000)) - 10000);
    out_.push_back('\n');
  }

  std::string& out_;
  Rng& rng_;
  const std::vector<GeneratedMod>& mods_;
  // Selects the header form and, in many events, whether a logger is named; fixed between two
  // calls of start_session().
  bool dated_ = false;
  bool long_traces_ = false;
  int day_ = 1;
  // Seconds since midnight of the session's day. It may exceed one day, but a session of
  // generate_log() has at most 59999 events of up to 2 seconds, far from overflowing an int.
  int seconds_ = 0;
};

// The seed is fixed, so the mods are the same whatever seed a log has, and an index built from
// them fits every generated log. The known mods come first, then invented ones up to 100.
std::vector<GeneratedMod> make_mods() {
  Rng rng(0x5eed);
  std::vector<GeneratedMod> mods;
  auto add = [&](std::string id, std::string root) {
    // The root is copied in as the first package and stays usable as the prefix of the subpackages
    // below.
    GeneratedMod m{std::move(id), {root}};
    const std::uint64_t extra = 2 + rng.below(5);
    for (std::uint64_t i = 0; i < extra; ++i) {
      std::string p = root + "." + std::string(SUBPACKAGES[rng.below(SUBPACKAGES.size())]);
      bool seen = false;
      // The same subpackage may be drawn twice and is then dropped without a new draw. With 2 to 6
      // draws a mod ends up with 2 to 7 packages, root included.
      for (const std::string& q : m.packages) seen |= q == p;
      if (!seen) m.packages.push_back(std::move(p));
    }
    mods.push_back(std::move(m));
  };
  for (const KnownMod& k : KNOWN_MODS) add(std::string(k.id), std::string(k.root));
  while (mods.size() < 100) {
    std::string id;
    const std::uint64_t syllables = 2 + rng.below(2);
    for (std::uint64_t i = 0; i < syllables; ++i) id += SYLLABLES[rng.below(SYLLABLES.size())];
    bool seen = false;
    for (const GeneratedMod& m : mods) seen |= m.id == id;
    // Tries again with new syllables, so ids stay unique; mixin names and commit hashes are seeded
    // from the id and would coincide for two mods with the same one.
    if (seen) continue;
    std::string author;
    for (int i = 0; i < 2; ++i) author += SYLLABLES[rng.below(SYLLABLES.size())];
    add(id, std::string(DOMAINS[rng.below(DOMAINS.size())]) + "." + author + "." + id);
  }
  return mods;
}

}  // namespace

// Built on the first call and kept until the program ends, so writers may hold the reference.
// Initialisation of a local static is thread-safe.
const std::vector<GeneratedMod>& generated_mods() {
  static const std::vector<GeneratedMod> mods = make_mods();
  return mods;
}

// Adds to the index without clearing it, so packages from a scanned mods folder can be there
// already.
void index_generated_mods(NamespaceIndex& index) {
  for (const GeneratedMod& m : generated_mods()) {
    for (const std::string& p : m.packages) index_namespace(index, p, m.id);
  }
}

// The switch has no default, which lets a compiler warn about a shape without a name. The return
// after it covers values outside the enum.
std::string_view shape_name(LogShape shape) {
  switch (shape) {
    case LogShape::log4j: return "log4j";
    case LogShape::one_per_line: return "one-per-line";
    case LogShape::short_lines: return "short-lines";
    case LogShape::blank_lines: return "blank-lines";
    case LogShape::long_traces: return "long-traces";
  }
  return "log4j";
}

// Searches by shape_name(), so both directions share one list of names. The match is exact,
// including case, and a shape missing from ALL_LOG_SHAPES cannot be chosen by name.
std::optional<LogShape> shape_from_name(std::string_view name) {
  for (LogShape shape : ALL_LOG_SHAPES) {
    if (shape_name(shape) == name) return shape;
  }
  return std::nullopt;
}

namespace {

std::string short_lines(std::size_t bytes, Rng& rng) {
  static constexpr char ALPHABET[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string out;
  // The loop stops at the first line end at or past the size. From bytes - 1, the longest line of
  // 6 characters and a line feed ends at bytes + 6, so the string never has to grow.
  out.reserve(bytes + 8);
  while (out.size() < bytes) {
    const std::uint64_t length = 1 + rng.below(6);
    // The - 1 leaves out the terminating null of the array, which would otherwise be drawn as a
    // character.
    for (std::uint64_t i = 0; i < length; ++i) out.push_back(ALPHABET[rng.below(sizeof ALPHABET - 1)]);
    out.push_back('\n');
  }
  return out;
}

// Drops the "[" that opens each line, so no line is a header.
void strip_headers(std::string& log) {
  // Compacts in place: kept never passes i, so nothing is overwritten before it is read, and log[i
  // - 1] still holds its original character. "[a]\n[b]" becomes "a]\nb]": only a bracket at the
  // start of a line goes.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < log.size(); ++i) {
    if (log[i] == '[' && (i == 0 || log[i - 1] == '\n')) continue;
    log[kept++] = log[i];
  }
  log.resize(kept);
}

}  // namespace

std::string generate_log(const LogGeneratorOptions& options) {
  Rng rng(options.seed);
  if (options.shape == LogShape::short_lines) return short_lines(options.bytes, rng);
  // At least one line feed, even for a size of 0, where the other shapes return an empty string.
  if (options.shape == LogShape::blank_lines) return std::string(std::max<std::size_t>(options.bytes, 1), '\n');

  std::string out;
  // One allocation: the longest event is far below 1 MiB.
  out.reserve(options.bytes + (1 << 20));
  Writer writer(out, rng, generated_mods(), options.shape == LogShape::long_traces);
  // Sessions alternate, beginning with an undated one. A log too small to fill its first session
  // therefore has no dated headers at all.
  bool dated = false;
  while (out.size() < options.bytes) {
    writer.start_session(dated);
    dated = !dated;
    const std::uint64_t events = 20000 + rng.below(40000);
    // The size is checked before each event, not within one, so the log ends with a complete event
    // and may run past the requested size.
    for (std::uint64_t i = 0; i < events && out.size() < options.bytes; ++i) writer.event();
  }
  // Done last because it removes one byte per header, which can leave the result shorter than
  // options.bytes. Continuation lines of traces stay as they are.
  if (options.shape == LogShape::one_per_line) strip_headers(out);
  return out;
}

}  // namespace nuvrel::bench
