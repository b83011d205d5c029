// Power cuts during installs and updates, on real ext4 and XFS file systems.
//
// A record written with a sync did survive a power cut; the files it named did not: they were
// written without one, and ext4's delayed allocation had not yet put their data on disk, so after
// the cut version.json named the new build over files of size 0, and the launcher offered to
// play them. Each test here puts the client folder on a file system of its own (loop_image.hpp),
// runs an install or an update of the core against the loopback studio, cuts the power at one
// moment of it, mounts the file system again and checks what a player would find:
// - version.json, when it is there, names a build whose every file is there with its bytes;
// - the next run of the update completes.
//
// The cuts: as the update completes, right after the record's rename, during the extraction,
// during the download, and a seeded matrix of random moments of an update (the seed is printed;
// ZARN_POWER_CUT_SEED=N repeats a run). Needs root and loop devices; main() skips the whole
// program with one line where they are missing, and fails instead when CI=true.
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/installed.hpp"
#include "core/manifest.hpp"
#include "core/tests/power_cut/cut_triggers.hpp"
#include "core/tests/power_cut/loop_image.hpp"
#include "core/update.hpp"
#include "tests/support/digest.hpp"
#include "tests/support/files.hpp"
#include "tests/support/scratch_dir.hpp"
#include "tests/support/studio_fixture.hpp"
#include "tests/support/zip_fixture.hpp"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using power_cut::FileSystem;
using power_cut::LoopImage;

// One game build: its files as they must land in the client folder, and its archive. The
// program is recorded as made on Unix with mode 0755, so that the extraction gives it its
// execute bits; a program that lost them would not start either.
struct Build {
  static constexpr const char* kProgram = "ProjectZarn.exe";

  std::string version;
  std::map<std::string, std::string> files;
  std::string archive;
  std::string sha256;

  std::string archive_path() const { return "/release/builds/ProjectZarn-" + version + ".zip"; }
};

std::string random_text(std::mt19937& rng, std::size_t size) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kAlphabet - 2);
  std::string s(size, '\0');
  for (char& c : s)
    c = kAlphabet[pick(rng)];
  return s;
}

// The two builds of every test, shaped like the real ones: a few hundred small files and a
// couple of large ones, under one top folder. The update from 1.0.0 to 1.1.0 rewrites half of
// the small files, the program and one large file in place and adds as many new ones, because
// the file systems treat the two kinds differently: ext4 starts the write-back of a file that was
// truncated and written again when it is closed, and does nothing of the kind for a new file.
struct Builds {
  Build first, next;

  static const Builds& get() {
    static const Builds builds = make();
    return builds;
  }

 private:
  static Builds make() {
    std::mt19937 rng(20261216);
    std::uniform_int_distribution<std::size_t> small(100, 8000);
    Builds b;
    b.first.version = "1.0.0";
    b.first.files["ProjectZarn.exe"] = random_text(rng, 4096);
    b.first.files["ProjectZarn_Data/level0.bin"] = random_text(rng, 1 << 20);
    b.first.files["ProjectZarn_Data/level1.bin"] = random_text(rng, 3 << 19);
    for (int i = 0; i < 300; ++i)
      b.first.files[chunk_name("c", i)] = random_text(rng, small(rng));

    b.next.version = "1.1.0";
    b.next.files["ProjectZarn.exe"] = random_text(rng, 4096);
    b.next.files["ProjectZarn_Data/level0.bin"] = random_text(rng, 1 << 20);
    b.next.files["ProjectZarn_Data/level2.bin"] = random_text(rng, 3 << 19);
    for (int i = 0; i < 150; ++i)
      b.next.files[chunk_name("c", i)] = random_text(rng, small(rng));
    for (int i = 0; i < 150; ++i)
      b.next.files[chunk_name("n", i)] = random_text(rng, small(rng));

    test_support::ScratchDir scratch("power-cut-builds");
    for (Build* build : {&b.first, &b.next}) {
      nlohmann::json spec = nlohmann::json::array();
      for (const auto& [path, bytes] : build->files) {
        spec.push_back({{"name", "ProjectZarn/" + path}, {"data", bytes}});
        if (path == Build::kProgram)
          spec.back()["mode"] = 0100755;
      }
      const fs::path out = scratch / "build.zip";
      test_support::write_zip(out, spec);
      build->archive = test_support::read_file(out);
      build->sha256 = test_support::sha256_of(build->archive);
    }
    return b;
  }

  static std::string chunk_name(const char* prefix, int i) {
    char name[64];
    std::snprintf(name, sizeof name, "ProjectZarn_Data/chunks/%s%03d.dat", prefix, i);
    return name;
  }
};

// Where the power goes.
struct Cut {
  enum class Kind {
    download,    // `at` bytes of the archive have arrived
    verifying,   // the download is complete and renamed
    extraction,  // the `at`-th file of the client folder is being opened
    finalizing,  // the extraction is done, the record not yet written
    rename,      // version.json has just been renamed into place
    complete,    // the update has completed
    timed,       // `at` thousandths of the first install's time after the update started
  };
  Kind kind;
  std::uint64_t at = 0;
  std::uint64_t delay_us = 0;  // of a timed cut, once known

  std::string text() const {
    switch (kind) {
      case Kind::download:
        return "download at byte " + std::to_string(at);
      case Kind::verifying:
        return "download complete";
      case Kind::extraction:
        return "extraction at file " + std::to_string(at);
      case Kind::finalizing:
        return "extraction done, before the record";
      case Kind::rename:
        return "right after the record's rename";
      case Kind::complete:
        return "update complete";
      case Kind::timed:
        return std::to_string(delay_us) + " us into the update (" + std::to_string(at / 10) +
               "% of the first install's time)";
    }
    return "?";
  }
};

class PowerCutTest : public test_support::StudioFixture {
 protected:
  // Makes the file system and publishes both builds' archives.
  void start(FileSystem file_system) {
    fs::create_directories(dir_ / "disk");
    image_ = std::make_unique<LoopImage>(file_system, dir_ / "disk");
    ASSERT_TRUE(image_->ready()) << image_->error();
    for (const Build* b : {&builds().first, &builds().next})
      serve(b->archive_path(), b->archive);
  }

  static const Builds& builds() { return Builds::get(); }

  Result<InstalledBuild> install(
      const Build& build, const fs::path& client_dir,
      const ProgressSink& sink = [](UpdateProgress) {}) {
    const std::string text = nlohmann::ordered_json{
        {"version", build.version},
        {"downloadUrl", "builds/ProjectZarn-" + build.version + ".zip"},
        {"sha256", build.sha256},
        {"serverStatus",
         "online"}}.dump();
    serve("/release/manifest.json", text);
    auto manifest = parse_manifest(text);
    EXPECT_TRUE(manifest) << manifest.error().display();
    auto client = HttpClient::create(std::nullopt);
    EXPECT_TRUE(client);
    return install_build(sink, *manifest, server_->url("/release/manifest.json"), client_dir,
                         *client, Channel::release);
  }

  // The files of `build` in `client_dir` that are missing or differ, as "path (n of m bytes)".
  static std::vector<std::string> damaged_files(const Build& build, const fs::path& client_dir) {
    std::vector<std::string> damaged;
    for (const auto& [path, bytes] : build.files) {
      std::error_code ec;
      if (!fs::is_regular_file(client_dir / path, ec)) {
        damaged.push_back(path + " (missing)");
        continue;
      }
      const std::string found = test_support::read_file(client_dir / path);
      if (path == Build::kProgram && (fs::status(client_dir / path, ec).permissions() &
                                      fs::perms::owner_exec) == fs::perms::none) {
        damaged.push_back(path + " (not executable)");
      } else if (found != bytes) {
        damaged.push_back(path + " (" + std::to_string(found.size()) + " bytes, " +
                          (found.size() == bytes.size() ? "other bytes" : "wanted ") +
                          (found.size() == bytes.size() ? "" : std::to_string(bytes.size())) + ")");
      }
    }
    return damaged;
  }

  // What the player finds after the cut: no record, or one that names a build whose every file
  // is whole. Returns the failure's text, empty when all is well.
  static std::string check_after_cut(const fs::path& client_dir,
                                     std::initializer_list<const Build*> candidates) {
    auto record = read_installed_build(client_dir);
    if (!record)
      return "version.json cannot be read: " + record.error().display();
    if (!record->has_value())
      return {};
    const InstalledBuild& recorded = **record;
    for (const Build* build : candidates) {
      if (build == nullptr || build->version != recorded.version.raw)
        continue;
      if (recorded.sha256 != build->sha256)
        return "version.json names " + build->version + " with another digest";
      const std::vector<std::string> damaged = damaged_files(*build, client_dir);
      if (damaged.empty())
        return {};
      std::ostringstream text;
      text << "version.json names " << build->version << ", but " << damaged.size() << " of "
           << build->files.size() << " of its files are not whole:";
      for (std::size_t i = 0; i < damaged.size() && i < 4; ++i)
        text << (i == 0 ? " " : ", ") << damaged[i];
      if (damaged.size() > 4)
        text << ", ...";
      return text.str();
    }
    return "version.json names " + recorded.version.raw + ", which was never installed";
  }

  // Installs `from` (when given) without a cut and makes it durable, then updates to `to` and
  // cuts the power at `cut`; mounts again, checks, runs the update again and checks that it
  // completed. Returns the failures' texts (empty when all is well), so that the matrix can go on
  // after one and count. A timed cut learns its delay here.
  std::vector<std::string> cut_and_check(const Build* from, const Build& to, Cut& point,
                                         const fs::path& client_dir) {
    std::vector<std::string> failures;
    auto started = std::chrono::steady_clock::now();
    if (from != nullptr) {
      if (auto first = install(*from, client_dir); !first)
        return {"the install of " + from->version + " failed: " + first.error().display()};
    } else {
      fs::create_directories(client_dir);
    }
    const auto first_took = std::chrono::steady_clock::now() - started;
    if (!image_->sync())
      return {"syncfs failed before the update"};

    const auto first_us = std::chrono::duration_cast<std::chrono::microseconds>(first_took).count();
    point.delay_us = static_cast<std::uint64_t>(first_us) * point.at / 1000;
    if (point.kind == Cut::Kind::download) {
      // The engine reports progress every 100 ms; about 4 MB/s gives a report every 400 KB.
      server_->set_fault(to.archive_path(), {.slow_chunk = 64 * 1024, .slow_delay = 15ms});
    }
    auto cut_now = [this] { image_->cut(); };
    std::optional<power_cut::OpenWatcher> opens;
    std::optional<power_cut::RenameWatcher> renames;
    std::optional<power_cut::Timer> timer;
    if (point.kind == Cut::Kind::extraction) {
      opens.emplace(image_->root(), client_dir, point.at, "version.json", cut_now);
      if (!opens->watching())
        return {"cannot watch the opens of the mount (fanotify)"};
    } else if (point.kind == Cut::Kind::rename) {
      renames.emplace(client_dir, "version.json", cut_now);
      if (!renames->watching())
        return {"cannot watch the client folder (inotify)"};
    } else if (point.kind == Cut::Kind::timed) {
      timer.emplace(std::chrono::microseconds(point.delay_us), cut_now);
    }
    auto sink = [&](UpdateProgress p) {
      const auto* downloading = std::get_if<UpdateProgress::Downloading>(&p.value);
      if ((point.kind == Cut::Kind::download && downloading != nullptr &&
           downloading->received >= point.at) ||
          (point.kind == Cut::Kind::verifying &&
           std::holds_alternative<UpdateProgress::Verifying>(p.value)) ||
          (point.kind == Cut::Kind::finalizing &&
           std::holds_alternative<UpdateProgress::Finalizing>(p.value)) ||
          (point.kind == Cut::Kind::complete &&
           std::holds_alternative<UpdateProgress::Complete>(p.value))) {
        cut_now();
      }
    };
    (void)install(to, client_dir, sink);  // it fails from the cut on, or completes before it
    opens.reset();
    renames.reset();
    timer.reset();
    server_->clear_faults();

    // A timed cut may come after the end: then it is a cut after the update.
    if (!image_->was_cut() && point.kind != Cut::Kind::timed)
      failures.push_back("the update never reached the cut (" + point.text() + ")");
    image_->cut();
    if (image_->cut_error() != 0)
      return {"the file system refused the shutdown: " +
              power_cut::system_error_text(image_->cut_error())};
    if (!image_->remount())
      return {image_->error()};

    if (std::string bad = check_after_cut(client_dir, {from, &to}); !bad.empty())
      failures.push_back("after the cut: " + bad);
    auto again = install(to, client_dir);
    if (!again) {
      failures.push_back("the next run failed: " + again.error().display());
    } else if (std::vector<std::string> damaged = damaged_files(to, client_dir); !damaged.empty()) {
      failures.push_back("the next run left " + std::to_string(damaged.size()) +
                         " files not whole, e.g. " + damaged.front());
    }
    return failures;
  }

  std::unique_ptr<LoopImage> image_;
};

// The fixed cuts, for a first install and for an update, on both file systems.
struct Flow {
  FileSystem file_system;
  bool update;
};

void PrintTo(const Flow& flow, std::ostream* out) {
  *out << power_cut::name_of(flow.file_system) << (flow.update ? ", update" : ", first install");
}

std::string flow_name(const ::testing::TestParamInfo<Flow>& info) {
  return std::string(power_cut::name_of(info.param.file_system)) +
         (info.param.update ? "_update" : "_install");
}

class PowerCutFlow : public PowerCutTest, public ::testing::WithParamInterface<Flow> {
 protected:
  void run(Cut cut) {
    ASSERT_NO_FATAL_FAILURE(start(GetParam().file_system));
    const Build* from = GetParam().update ? &builds().first : nullptr;
    for (const std::string& failure :
         cut_and_check(from, builds().next, cut, image_->root() / "games" / "Client")) {
      ADD_FAILURE() << "cut " << cut.text() << ": " << failure;
    }
  }
};

// The fault as it was reported: the update had completed, the record was on disk, its files
// were not.
TEST_P(PowerCutFlow, AsTheUpdateCompletes) {
  run({Cut::Kind::complete});
}

TEST_P(PowerCutFlow, RightAfterTheRecordsRename) {
  run({Cut::Kind::rename});
}

TEST_P(PowerCutFlow, DuringTheExtraction) {
  run({Cut::Kind::extraction, builds().next.files.size() / 2});
}

TEST_P(PowerCutFlow, DuringTheDownload) {
  run({Cut::Kind::download, builds().next.archive.size() / 2});
}

INSTANTIATE_TEST_SUITE_P(FileSystems, PowerCutFlow,
                         ::testing::Values(Flow{FileSystem::ext4, false},
                                           Flow{FileSystem::ext4, true},
                                           Flow{FileSystem::xfs, false},
                                           Flow{FileSystem::xfs, true}),
                         flow_name);

std::string file_system_name(const ::testing::TestParamInfo<FileSystem>& param) {
  return power_cut::name_of(param.param);
}

// Cuts at random moments of an update, each in a client folder of its own on one file system.
class PowerCutMatrix : public PowerCutTest, public ::testing::WithParamInterface<FileSystem> {};

constexpr int kMatrixCuts = 24;

std::uint64_t matrix_seed() {
  if (const char* given = std::getenv("ZARN_POWER_CUT_SEED"))
    return std::strtoull(given, nullptr, 10);
  return std::random_device{}();
}

// A random moment: mostly inside the extraction and the download, where the update spends its
// time and where the files are made, and a third at a random time, up to 1.2 times as long after
// the start as the first install took, which also lands between the named moments and after
// the end.
Cut random_cut(std::mt19937_64& rng) {
  static constexpr Cut::Kind kKinds[] = {
      Cut::Kind::extraction, Cut::Kind::extraction, Cut::Kind::extraction, Cut::Kind::extraction,
      Cut::Kind::download,   Cut::Kind::download,   Cut::Kind::verifying,  Cut::Kind::finalizing,
      Cut::Kind::rename,     Cut::Kind::rename,     Cut::Kind::complete,   Cut::Kind::timed,
      Cut::Kind::timed,      Cut::Kind::timed,      Cut::Kind::timed,      Cut::Kind::timed,
  };
  const Build& to = Builds::get().next;
  Cut cut{kKinds[std::uniform_int_distribution<std::size_t>(0, std::size(kKinds) - 1)(rng)]};
  if (cut.kind == Cut::Kind::extraction)
    cut.at = std::uniform_int_distribution<std::uint64_t>(1, to.files.size())(rng);
  else if (cut.kind == Cut::Kind::download)
    cut.at = std::uniform_int_distribution<std::uint64_t>(1, to.archive.size() - 1)(rng);
  else if (cut.kind == Cut::Kind::timed)
    cut.at = std::uniform_int_distribution<std::uint64_t>(0, 1200)(rng);
  return cut;
}

TEST_P(PowerCutMatrix, RandomMomentsOfAnUpdate) {
  ASSERT_NO_FATAL_FAILURE(start(GetParam()));
  const char* name = power_cut::name_of(GetParam());
  const std::uint64_t seed = matrix_seed();
  std::cout << "[   SEED   ] " << name << ": seed " << seed << " (ZARN_POWER_CUT_SEED=" << seed
            << " repeats it)" << std::endl;
  std::mt19937_64 rng(seed);
  int failed = 0;
  for (int i = 0; i < kMatrixCuts; ++i) {
    Cut cut = random_cut(rng);
    const fs::path folder = image_->root() / ("cut-" + std::to_string(i));
    const std::vector<std::string> failures =
        cut_and_check(&builds().first, builds().next, cut, folder / "Client");
    std::cout << "[   CUT    ] " << name << " #" << i << ": " << cut.text() << ": "
              << (failures.empty() ? "ok" : "FAILED") << std::endl;
    for (const std::string& failure : failures)
      ADD_FAILURE() << name << " cut #" << i << " (" << cut.text() << ", seed " << seed
                    << "): " << failure;
    failed += failures.empty() ? 0 : 1;
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
  std::cout << "[  CUTS    ] " << name << ": " << kMatrixCuts << " cuts, " << failed
            << " failed (seed " << seed << ")" << std::endl;
}

INSTANTIATE_TEST_SUITE_P(FileSystems, PowerCutMatrix,
                         ::testing::Values(FileSystem::ext4, FileSystem::xfs), file_system_name);

// Why this machine cannot make power cuts, or an empty text.
std::string missing_for_power_cuts() {
  if (::geteuid() != 0)
    return "not running as root";
  if (::access("/dev/loop-control", R_OK | W_OK) != 0)
    return "no loop devices (/dev/loop-control)";
  const char* path = std::getenv("PATH");
  for (const char* tool : {"mkfs.ext4", "mkfs.xfs"}) {
    bool found = false;
    std::istringstream dirs(path != nullptr ? path : "");
    for (std::string dir; !found && std::getline(dirs, dir, ':');)
      found = !dir.empty() && ::access((dir + "/" + tool).c_str(), X_OK) == 0;
    if (!found)
      return std::string(tool) + " is not on PATH (scripts/bootstrap installs it)";
  }
  return {};
}

}  // namespace
}  // namespace zarn

int main(int argc, char** argv) {
  const char* ci = std::getenv("CI");
  std::string missing = zarn::missing_for_power_cuts();
  // The mounts live in a namespace of this process alone: they go with it even when it crashes,
  // and no other program sees them. This must come before any thread is started.
  if (missing.empty() && (::unshare(CLONE_NEWNS) != 0 ||
                          ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)) {
    missing = std::string("no mount namespace of its own: ") + std::strerror(errno);
  }
  if (!missing.empty()) {
    if (ci != nullptr && std::string(ci) == "true") {
      std::cerr << "power-cut tests cannot run in CI: " << missing << std::endl;
      return 1;
    }
    std::cout << "power-cut tests skipped: " << missing
              << " (they mount ext4 and XFS images on loop devices)" << std::endl;
    return 77;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
