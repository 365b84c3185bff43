// The firmware manager among the stand-ins: the stand-in cloud as the firmware host (its
// name resolved to the loopback address by libcurl, its certificate trusted, its files
// signed), the bus stand-ins for the configuration store and the board, recording sysupgrade
// and opkg in a scratch directory beside the manager's download folder, a clock of the
// test's own.
#include "ota/ota_manager.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "nvram/nvram.h"
#include "ota/firmware_fetcher.h"
#include "ota/transfer_deadline.h"
#include "platform_fixture.h"
#include "server/server_api.h"
#include "status/firmware_documents.h"
#include "sim-cloud/stand_in_cloud.h"
#include "support/memory_cloud_settings.h"
#include "support/wait.h"

using namespace std::chrono_literals;
using nlohmann::json;
using testing_support::WaitUntil;

namespace {

// Fails, as the real tool does on an image for another board, while the file "fail" exists.
const char* const kSysupgrade = R"(#!/bin/sh
echo "$*" >> "$(dirname "$0")/sysupgrade.log"
if [ -e "$(dirname "$0")/fail" ]; then
  echo "Image metadata not present" >&2
  echo "Image check failed." >&2
  exit 1
fi
cp "$2" "$(dirname "$0")/flashed"
echo "Saving config files..."
)";

// Answers list-installed from the file "installed" ("name - version" lines); records installs,
// which fail while the file "fail" exists.
const char* const kOpkg = R"(#!/bin/sh
here=$(dirname "$0")
case "$1" in
  list-installed) grep "^$2 - " "$here/installed" ;;
  install)
    echo "$*" >> "$here/opkg.log"
    if [ -e "$here/fail" ]; then echo " * opkg_install_cmd: Cannot install package $2." >&2; exit 255; fi
    ;;
esac
exit 0
)";

bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

std::string Read(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

void WriteTool(const std::string& path, const char* text) {
  std::ofstream(path) << text;
  ::chmod(path.c_str(), 0755);
}

json Entry(const std::string& type, const std::string& name, const std::string& version) {
  return json{{"type", type}, {"name", name}, {"version", version}};
}

class OTAManagerTest : public ::testing::Test {
 protected:
  OTAManagerTest() {
    store_.Init();
    tools_ = scratch_.Path() + "/tools";
    var_ = scratch_.Path() + "/firmware/";
    ::mkdir(tools_.c_str(), 0755);
    WriteTool(tools_ + "/sysupgrade", kSysupgrade);
    WriteTool(tools_ + "/opkg", kOpkg);
    Installed("");
    ServerAPIOptions options;
    options.default_base_url = cloud_.BaseURL();
    options.firmware_config_url = "https://" + cloud_.HostPort() + "/firmware.conf";
    options.request_timeout = 10s;
    options.start_worker = false;
    cloud_client_ = std::make_unique<ServerAPI>(cloud_settings_, options);
  }

  OTAManagerOptions Options() {
    OTAManagerOptions options;
    options.download_directory = var_;
    options.sysupgrade = tools_ + "/sysupgrade";
    options.opkg = tools_ + "/opkg";
    options.bus_socket = platform_.Socket();
    options.download.ca_file = cloud_.Directory() + "/cert.pem";
    options.download.low_speed_time = 2s;
    options.clock = [this] { return now_.load(); };
    return options;
  }
  OTAServices Services() { return {store_, *cloud_client_}; }
  // A manager whose download folder is made as at the daemon's start.
  std::unique_ptr<OTAManager> MakeManager(const OTAManagerOptions& options) {
    ota::FirmwareFetcher(options.download_directory, options.download).Prepare();
    return std::make_unique<OTAManager>(Services(), options);
  }
  std::unique_ptr<OTAManager> MakeManager() { return MakeManager(Options()); }

  std::string DownloadUrl() const {
    return "https://firmware.test.localhost:" + std::to_string(cloud_.Port()) + "/files";
  }
  // Publishes a document and the firmware host's files.
  void Publish(const json& sensor, const json& gateway, const json& files = json::object()) {
    cloud_.Control().Call("PUT", "/scenario",
                          json{{"firmware_conf", {{"url", DownloadUrl()}, {"sensor", sensor}, {"gateway", gateway}}},
                               {"firmware_files", files}});
  }
  static json Image(const std::string& version, std::size_t size = 100) {
    return json{{"image", {{"version", version}, {"size", size}}}};
  }
  void Installed(const std::string& lines) { std::ofstream(tools_ + "/installed") << lines; }
  std::size_t Downloads(const std::string& name) const { return cloud_.RequestsTo("/files/" + name).size(); }
  std::string OpkgLog() const { return Read(tools_ + "/opkg.log"); }
  std::string SysupgradeLog() const { return Read(tools_ + "/sysupgrade.log"); }
  // No temporary download file is left in the download directory.
  bool NoPartialFiles() const { return std::system(("ls -A " + var_ + " | grep -q part").c_str()) != 0; }
  // The names in the download folder; empty once every file has served its purpose.
  std::string FolderEntries() const {
    std::string names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(var_, error)) {
      names += entry.path().filename().string() + " ";
    }
    return names;
  }
  // The first log line holding `text`; empty when none does.
  std::string LineWith(const std::string& text) const {
    std::istringstream lines(log_.Text());
    for (std::string line; std::getline(lines, line);) {
      if (line.find(text) != std::string::npos) return line;
    }
    return {};
  }
  void ToolsFail(bool fail) {
    if (fail) {
      std::ofstream(tools_ + "/fail") << "";
    } else {
      std::remove((tools_ + "/fail").c_str());
    }
  }

  testing_support::LogCapture log_;
  sim_ubus_test::PlatformFixture platform_{R"({"board":{"release":{"version":"21.2.1"}}})"};
  NVRAM store_{platform_.Socket()};
  testing_support::StandInCloud cloud_;
  testing_support::ScratchDirectory scratch_;
  std::string tools_;
  std::string var_;
  MemoryCloudSettings cloud_settings_;
  std::unique_ptr<ServerAPI> cloud_client_;
  std::atomic<std::int64_t> now_{1'700'000'000};
};

using Entries = std::vector<FirmwareListEntry>;

std::string Describe(const Entries& entries) {
  std::string text;
  for (const auto& entry : entries) {
    text += std::to_string(entry.type) + ":" + entry.version + ":" + std::to_string(entry.blocks) + " ";
  }
  return text;
}

}  // namespace

TEST_F(OTAManagerTest, DeviceImageIsDownloadedCheckedAndServedInBlocks) {
  Publish(json::array({Entry("1", "sensor_1.2.3-4.bin", "1.2.3-4")}), json::array(),
          {{"sensor_1.2.3-4.bin", Image("1.2.3-4", 100)}});
  auto manager = MakeManager();
  manager->CheckNewFirmware(false);

  EXPECT_EQ(Describe(manager->FirmwareList()), "1:1.2.3-4:7 ");
  EXPECT_EQ(FolderEntries(), "");  // the image is kept once: in memory
  ota::Block block{};
  ASSERT_TRUE(manager->FirmwareBlock(0x0101, 1, 0, block));
  EXPECT_EQ(block[0], 0x3D);
  EXPECT_EQ(block[3], 0x96);
  ASSERT_TRUE(manager->FirmwareBlock(0x0101, 1, 6, block));
  const ota::Block last{96, 97, 98, 99, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(block, last);  // the image's last 4 bytes, then 12 zeros
  EXPECT_FALSE(manager->FirmwareBlock(0x0101, 1, 7, block));
  EXPECT_FALSE(manager->FirmwareBlock(0x0101, 2, 0, block));  // no image of that type
  EXPECT_TRUE(log_.Contains("sensor_1.2.3-4.bin 1.2.3-4 1"));
  EXPECT_TRUE(log_.Contains("size : 7"));
}

TEST_F(OTAManagerTest, AtMostTwoDevicesDownloadUntilOneIsIdleFor301Seconds) {
  Publish(json::array({Entry("1", "fw.bin", "1.0.0-1")}), json::array(), {{"fw.bin", Image("1.0.0-1")}});
  auto manager = MakeManager();
  manager->CheckNewFirmware(false);
  ota::Block block{};
  ASSERT_TRUE(manager->FirmwareBlock(1, 1, 0, block));
  now_ += 100;
  ASSERT_TRUE(manager->FirmwareBlock(2, 1, 0, block));
  EXPECT_TRUE(manager->IsUpgrading());
  EXPECT_FALSE(manager->FirmwareBlock(3, 1, 0, block));
  EXPECT_TRUE(log_.Contains("Session Full @3"));

  now_ += 200;  // device 1 idle for 300 s
  manager->ExpireSessions();
  EXPECT_FALSE(manager->FirmwareBlock(3, 1, 0, block));
  now_ += 1;  // 301 s
  manager->ExpireSessions();
  EXPECT_TRUE(log_.Contains("Session Delete @1"));
  EXPECT_TRUE(manager->FirmwareBlock(3, 1, 1, block));
  EXPECT_FALSE(log_.Contains("Session Delete @2"));
  EXPECT_TRUE(manager->FirmwareBlock(2, 1, 1, block));  // refreshed, not admitted again

  now_ += 301;
  manager->ExpireSessions();
  EXPECT_FALSE(manager->IsUpgrading());
}

TEST_F(OTAManagerTest, OnlyAGreaterDeviceVersionReplacesAnImageInItsPlace) {
  Publish(json::array({Entry("1", "one_1.bin", "1.0.0-1"), Entry("2", "two_1.bin", "2.0.0-1")}), json::array(),
          {{"one_1.bin", Image("1.0.0-1", 100)}, {"two_1.bin", Image("2.0.0-1", 48)}});
  auto manager = MakeManager();
  manager->CheckNewFirmware(false);
  ASSERT_EQ(Describe(manager->FirmwareList()), "1:1.0.0-1:7 2:2.0.0-1:3 ");

  // Equal (written differently), smaller and empty versions download nothing.
  for (const std::string version : {"1.0.0+1", "0.9.9-9", ""}) {
    Publish(json::array({Entry("1", "one_x.bin", version)}), json::array(), {{"one_x.bin", Image(version)}});
    manager->CheckNewFirmware(false);
    EXPECT_EQ(Downloads("one_x.bin"), 0u) << version;
  }
  Publish(json::array({Entry("1", "one_2.bin", "1.0.1-0")}), json::array(), {{"one_2.bin", Image("1.0.1-0", 200)}});
  manager->CheckNewFirmware(false);
  EXPECT_EQ(Describe(manager->FirmwareList()), "1:1.0.1-0:13 2:2.0.0-1:3 ");
  ota::Block block{};
  EXPECT_TRUE(manager->FirmwareBlock(5, 1, 12, block));
  EXPECT_EQ(block[0], 192);
}

TEST_F(OTAManagerTest, ImagesFailingTheChecksAreNotOffered) {
  struct Case {
    const char* name;
    json file;  // null: the host does not have it
    const char* logged;
    const char* not_logged;
  };
  const std::vector<Case> cases{
      {"magic",
       {{"image", {{"version", "1.0.0-1"}, {"magic", 0x96F3B83E}}}},
       "헤더 매직번호가 다릅니다.",
       "holds version"},
      {"version", Image("1.0.0-2"), "holds version 1.0.0.2, not 1.0.0-1", "헤더 매직번호가 다릅니다."},
      {"short", {{"content", std::string(31, 'x')}}, "is shorter than its 32-byte header", "헤더 매직번호가 다릅니다."},
      {"missing", nullptr, "answered 404", "파일["},
  };
  auto manager = MakeManager();
  for (const auto& test : cases) {
    const std::string name = std::string(test.name) + ".bin";
    json files = json::object();
    if (!test.file.is_null()) files[name] = test.file;
    testing_support::LogCapture log;
    Publish(json::array({Entry("1", name, "1.0.0-1")}), json::array(), files);
    manager->CheckNewFirmware(false);
    EXPECT_TRUE(manager->FirmwareList().empty()) << test.name;
    EXPECT_TRUE(log.Contains(test.logged)) << test.name << "\n" << log.Text();
    EXPECT_FALSE(log.Contains(test.not_logged)) << test.name;
  }
  ota::Block block{};
  EXPECT_FALSE(manager->FirmwareBlock(1, 1, 0, block));
}

TEST_F(OTAManagerTest, PackagesAreInstalledOnlyWhenNewer) {
  struct Case {
    const char* installed;
    const char* offered;
    bool installs;
  };
  const std::vector<Case> cases{
      {"", "1.0.0-1", true},                   // not installed
      {"tool - 1.0.0-1\n", "1.0.0-2", true},   // older
      {"tool - 1.0.0-2\n", "1.0.0+2", false},  // equal
      {"tool - 1.1.0-0\n", "1.0.9-9", false},  // newer installed
      {"tool - 1.0.0-1\n", "", false},         // an empty offer is older
  };
  auto manager = MakeManager();
  for (const auto& test : cases) {
    Installed(test.installed);
    std::remove((tools_ + "/opkg.log").c_str());
    const std::string name = std::string("tool_") + test.offered + "_all.ipk";
    Publish(json::array(), json::array({Entry("app", name, test.offered)}), {{name, {{"content", "package"}}}});
    manager->CheckNewFirmware(false);
    EXPECT_EQ(OpkgLog(), test.installs ? "install " + var_ + name + "\n" : "") << test.installed << " " << test.offered;
  }
}

TEST_F(OTAManagerTest, TheDaemonsOwnPackageWaitsWhileDevicesDownload) {
  Installed("quellaron-app - 1.0.0-1\nother - 1.0.0-1\n");
  Publish(json::array({Entry("1", "fw.bin", "1.0.0-1")}), json::array(),
          {{"fw.bin", Image("1.0.0-1")},
           {"quellaron-app_1.0.1-1_mipsel_24kc.ipk", {{"content", "own"}}},
           {"other_1.0.1-1_all.ipk", {{"content", "other"}}}});
  auto manager = MakeManager();
  manager->CheckNewFirmware(false);
  ota::Block block{};
  ASSERT_TRUE(manager->FirmwareBlock(7, 1, 0, block));

  manager->UpdateGatewayFirmware(FirmwareInfo{"APP", "quellaron-app_1.0.1-1_mipsel_24kc.ipk", "1.0.1-1"});
  manager->UpdateGatewayFirmware(FirmwareInfo{"APP", "other_1.0.1-1_all.ipk", "1.0.1-1"});
  EXPECT_EQ(OpkgLog(), "install " + var_ + "other_1.0.1-1_all.ipk\n");

  now_ += 301;
  manager->ExpireSessions();
  manager->UpdateGatewayFirmware(FirmwareInfo{"App", "quellaron-app_1.0.1-1_mipsel_24kc.ipk", "1.0.1-1"});
  EXPECT_EQ(OpkgLog(),
            "install " + var_ + "other_1.0.1-1_all.ipk\ninstall " + var_ + "quellaron-app_1.0.1-1_mipsel_24kc.ipk\n");
}

TEST_F(OTAManagerTest, TheSystemIsUpgradedOnlyToAGreaterReleaseAndNotDuringASession) {
  auto manager = MakeManager();
  // The board runs 21.2.1.
  Publish(json::array(), json::array({Entry("SYSTEM", "old.img", "21.2.0")}), {{"old.img", {{"content", "old"}}}});
  manager->CheckNewFirmware(false);
  EXPECT_EQ(Downloads("old.img"), 0u);
  EXPECT_TRUE(log_.Contains("V1 : 21.2.1"));
  EXPECT_EQ(manager->CompareOpenWRTVersion("21.2.1", "21.2.0"), -1);

  Publish(json::array({Entry("1", "fw.bin", "1.0.0-1")}), json::array(),
          {{"fw.bin", Image("1.0.0-1")}, {"new.img", {{"content", "new image"}}}});
  manager->CheckNewFirmware(false);
  ota::Block block{};
  ASSERT_TRUE(manager->FirmwareBlock(7, 1, 0, block));
  manager->UpdateGatewayFirmware(FirmwareInfo{"SYSTEM", "new.img", "21.3.0"});
  EXPECT_EQ(Downloads("new.img"), 0u);
  EXPECT_EQ(SysupgradeLog(), "");

  now_ += 301;
  manager->ExpireSessions();
  manager->UpdateGatewayFirmware(FirmwareInfo{"system", "new.img", "21.3.0"});
  EXPECT_EQ(SysupgradeLog(), "-c " + var_ + "new.img\n");
  EXPECT_EQ(Read(tools_ + "/flashed"), "new image");
  EXPECT_NE(LineWith("Saving config files...").find(" INFO "), std::string::npos) << log_.Text();
}

TEST_F(OTAManagerTest, AStalledDownloadFailsWithinTheLimitWhileSessionsStillExpire) {
  Publish(json::array({Entry("1", "fw.bin", "1.0.0-1")}), json::array(), {{"fw.bin", Image("1.0.0-1")}});
  auto options = Options();
  options.first_run = 0ms;
  options.sweep_period = 50ms;
  options.check_unit = 1h;
  options.download.low_speed_time = 3s;
  auto manager = MakeManager(options);
  manager->StartTimers();
  ASSERT_TRUE(WaitUntil([&] { return !manager->FirmwareList().empty(); })) << log_.Text();
  ota::Block block{};
  ASSERT_TRUE(manager->FirmwareBlock(9, 1, 0, block));

  // The next image stalls after 40 bytes; the check runs on its own thread meanwhile.
  Publish(json::array({Entry("1", "fw2.bin", "1.0.0-2")}), json::array(),
          {{"fw2.bin", {{"image", {{"version", "1.0.0-2"}}}, {"stall_after", 40}}}});
  now_ += 301;
  const auto started = std::chrono::steady_clock::now();
  manager->UpdateDeviceFirmware(FirmwareInfo{"1", "fw2.bin", "1.0.0-2"});
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_GE(took, 2s);
  EXPECT_LT(took, 30s);
  EXPECT_TRUE(log_.Contains("fw2.bin")) << log_.Text();
  EXPECT_FALSE(Exists(var_ + "fw2.bin"));
  EXPECT_TRUE(NoPartialFiles());
  EXPECT_EQ(Describe(manager->FirmwareList()), "1:1.0.0-1:7 ");
  // The sweep ran on its own pace during the stalled transfer.
  EXPECT_TRUE(log_.Contains("Session Delete @9"));
}

TEST_F(OTAManagerTest, ATruncatedDownloadLeavesNothingAndEarlierCopiesAreRemovedFirst) {
  auto manager = MakeManager();
  Publish(json::array(), json::array(),
          {{"fw.bin", {{"image", {{"version", "1.0.0-2"}, {"size", 400}}}, {"truncate_at", 64}}}});
  manager->CheckNewFirmware(false);  // takes the download url
  // What an earlier try left: a whole copy and a temporary file.
  std::ofstream(var_ + "fw.bin") << std::string(100, 'x');
  std::ofstream(var_ + ".fw.bin.part") << std::string(50, 'x');
  EXPECT_FALSE(manager->GetFirmwareFile("fw.bin"));
  EXPECT_EQ(FolderEntries(), "");
  EXPECT_TRUE(log_.Contains("fw.bin")) << log_.Text();
}

TEST_F(OTAManagerTest, MalformedEntriesAndHostileNamesAreRefusedOneByOne) {
  Installed("");
  const json sensor = json::array({
      json("not an object"),
      Entry("x", "a.bin", "1.0.0-1"),
      Entry("1", "../escape.bin", "1.0.0-1"),
      Entry("1", "a;touch pwned.bin", "1.0.0-1"),
      Entry("1", ".hidden", "1.0.0-1"),
      Entry("1", "a.bin", "1.0.x-1"),
      json{{"type", "1"}, {"name", "a.bin"}, {"version", 100}},
      Entry("1", "good.bin", "1.0.0-1"),
  });
  const json gateway = json::array({
      Entry("APP", "$(touch pwned)_1.ipk", "1.0.0-1"),
      Entry("APP", "-force_1.ipk", "1.0.0-1"),
      Entry("APP", "pkg_1.ipk", "one.two"),
      Entry("SYSTEM", "sys.img", "21.x"),
      Entry("APP", "pkg_1.0.0-1.ipk", "1.0.0-1"),
  });
  Publish(sensor, gateway, {{"good.bin", Image("1.0.0-1")}, {"pkg_1.0.0-1.ipk", {{"content", "pkg"}}}});
  auto manager = MakeManager();
  manager->CheckNewFirmware(false);
  EXPECT_EQ(Describe(manager->FirmwareList()), "1:1.0.0-1:7 ");
  EXPECT_EQ(OpkgLog(), "install " + var_ + "pkg_1.0.0-1.ipk\n");
  EXPECT_FALSE(Exists(scratch_.Path() + "/escape.bin"));
  EXPECT_FALSE(Exists(var_ + "pwned"));
  EXPECT_FALSE(Exists("pwned"));
  EXPECT_EQ(cloud_.RequestsTo("/files/").size(), 2u);
  const std::string text = log_.Text();
  std::size_t errors = 0;
  for (auto at = text.find(" ERROR "); at != std::string::npos; at = text.find(" ERROR ", at + 1)) ++errors;
  EXPECT_EQ(errors, 11u) << text;

  // Documents refused whole: a member missing, a url of another form.
  for (const json& document : {json{{"url", DownloadUrl()}, {"sensor", json::array()}},
                               json{{"url", "file:///etc"}, {"sensor", json::array()}, {"gateway", json::array()}}}) {
    testing_support::LogCapture log;
    cloud_.Control().Call("PUT", "/scenario", json{{"firmware_conf", document}});
    manager->CheckNewFirmware(false);
    EXPECT_TRUE(log.Contains("refused")) << document.dump();
  }
  // A "sensor" that is not an array leaves "gateway" to be applied.
  Installed("");
  std::remove((tools_ + "/opkg.log").c_str());
  cloud_.Control().Call("PUT", "/scenario",
                        json{{"firmware_conf", {{"url", DownloadUrl()}, {"sensor", 5}, {"gateway", gateway}}},
                             {"firmware_files", {{"pkg_1.0.0-1.ipk", {{"content", "pkg"}}}}}});
  manager->CheckNewFirmware(false);
  EXPECT_EQ(OpkgLog(), "install " + var_ + "pkg_1.0.0-1.ipk\n");
}

// A device gets every block from one image: a newer image of its type waits, in memory,
// until no session reads the type, and only then is it announced and served.
TEST_F(OTAManagerTest, ADeviceReadsOneImageWhileANewerOneWaits) {
  const auto publish = [this](int build) {
    const std::string version = "1.0.0-" + std::to_string(build);
    const std::string name = "fw_" + std::to_string(build) + ".bin";
    Publish(json::array({Entry("1", name, version)}), json::array(), {{name, Image(version, 100 + 50 * build)}});
    return FirmwareInfo{"1", name, version};
  };
  auto manager = MakeManager();
  publish(1);
  manager->CheckNewFirmware(false);
  std::atomic<bool> done{false};
  std::atomic<int> served{0};
  std::atomic<int> other_builds{0};
  std::thread reader([&] {
    ota::Block block{};
    while (!done) {
      for (int index = 0; index < 20; ++index) {
        if (!manager->FirmwareBlock(1, 1, index, block)) continue;
        ++served;
        if (index == 1 && block[8] != 1) ++other_builds;  // header byte 24: the build
      }
    }
  });
  for (int build = 2; build <= 5; ++build) manager->UpdateDeviceFirmware(publish(build));
  done = true;
  reader.join();
  EXPECT_GT(served.load(), 0);
  EXPECT_EQ(other_builds.load(), 0);
  EXPECT_EQ(Describe(manager->FirmwareList()), "1:1.0.0-1:10 ");
  EXPECT_TRUE(log_.Contains("Device firmware 1.0.0-5 of type 1 waits until no device is downloading that type"));
  EXPECT_EQ(Downloads("fw_5.bin"), 1u);
  manager->CheckNewFirmware(false);  // the waiting version is not fetched again
  EXPECT_EQ(Downloads("fw_5.bin"), 1u);

  now_ += 301;
  manager->ExpireSessions();  // the reader's session ends: the newest waiting image takes over
  EXPECT_EQ(Describe(manager->FirmwareList()), "1:1.0.0-5:22 ");
  ota::Block block{};
  ASSERT_TRUE(manager->FirmwareBlock(1, 1, 1, block));
  EXPECT_EQ(block[8], 5);
  EXPECT_EQ(FolderEntries(), "");
}

TEST_F(OTAManagerTest, ACheckPeriodOfZeroMinutesIsTakenAsOne) {
  store_.FWCheck(0);
  Publish(json::array(), json::array());
  auto manager = MakeManager();
  manager->CheckNewFirmware(false);
  EXPECT_TRUE(log_.Contains("Firmware check period of 0 minutes taken as 1"));
}

TEST_F(OTAManagerTest, TheCheckRepeatsEveryFWCheckPeriodAlsoDuringASession) {
  store_.FWCheck(2);
  Publish(json::array({Entry("1", "fw.bin", "1.0.0-1")}), json::array(), {{"fw.bin", Image("1.0.0-1")}});
  auto options = Options();
  options.first_run = 100ms;
  options.check_unit = 100ms;  // FWCheck 2: every 200 ms
  // What an earlier run left in the folder goes when the timers start.
  ::mkdir(var_.c_str(), 0700);
  std::ofstream(var_ + "left.img") << "an earlier run's image";
  auto manager = std::make_unique<OTAManager>(Services(), options);
  manager->StartTimers();
  EXPECT_EQ(FolderEntries(), "");
  ASSERT_TRUE(WaitUntil([&] { return cloud_.RequestsTo("/firmware.conf").size() >= 3; })) << log_.Text();
  ota::Block block{};
  ASSERT_TRUE(manager->FirmwareBlock(4, 1, 0, block));
  // A device downloading no longer holds the document back.
  const std::size_t fetched = cloud_.RequestsTo("/firmware.conf").size();
  ASSERT_TRUE(WaitUntil([&] { return cloud_.RequestsTo("/firmware.conf").size() >= fetched + 3; })) << log_.Text();
  EXPECT_TRUE(manager->IsUpgrading());
}

// Whatever becomes of a file (installed, refused, failed), nothing of it stays in the folder,
// and how each install tool ended is logged with its status and the end of its output.
TEST_F(OTAManagerTest, FilesAreRemovedOnceInstalledRefusedOrFailed) {
  struct Case {
    const char* what;
    json sensor;
    json gateway;
    json files;
    bool tools_fail;
    const char* logged;
    const char* level;
  };
  const std::vector<Case> cases{
      {"a device image served", json::array({Entry("1", "fw.bin", "1.0.0-1")}), json::array(),
       {{"fw.bin", Image("1.0.0-1")}}, false, "size : 7", "VERB"},
      {"a device image with a wrong magic", json::array({Entry("1", "fw.bin", "1.0.0-1")}), json::array(),
       {{"fw.bin", {{"image", {{"version", "1.0.0-1"}, {"magic", 1}}}}}}, false, "헤더 매직번호가 다릅니다.", "ERROR"},
      {"a device image of more than 65,535 blocks", json::array({Entry("1", "fw.bin", "1.0.0-1")}), json::array(),
       {{"fw.bin", Image("1.0.0-1", 65535 * 16 + 1)}}, false, "1048561 bytes announced, more than the 1048560 allowed",
       "ERROR"},
      {"a device image missing", json::array({Entry("1", "fw.bin", "1.0.0-1")}), json::array(), json::object(), false,
       "answered 404", "ERROR"},
      {"a package installed", json::array(), json::array({Entry("APP", "pkg_1.0.1-1_all.ipk", "1.0.1-1")}),
       {{"pkg_1.0.1-1_all.ipk", {{"content", "pkg"}}}}, false, "opkg install " , "INFO"},
      {"a package that does not install", json::array(),
       json::array({Entry("APP", "pkg_1.0.1-1_all.ipk", "1.0.1-1")}), {{"pkg_1.0.1-1_all.ipk", {{"content", "pkg"}}}},
       true, "failed with status 255:  * opkg_install_cmd: Cannot install package", "ERROR"},
      {"a system image sysupgrade refuses", json::array(), json::array({Entry("SYSTEM", "new.img", "21.3.0")}),
       {{"new.img", {{"content", "new image"}}}}, true,
       "failed with status 1: Image metadata not present | Image check failed.", "ERROR"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    testing_support::LogCapture log;
    Installed("");
    ToolsFail(test.tools_fail);
    Publish(test.sensor, test.gateway, test.files);
    MakeManager()->CheckNewFirmware(false);
    EXPECT_EQ(FolderEntries(), "");
    std::string line;
    std::istringstream lines(log.Text());
    while (std::getline(lines, line) && line.find(test.logged) == std::string::npos) {
    }
    EXPECT_NE(line.find(test.logged), std::string::npos) << log.Text();
    EXPECT_NE(line.find(test.level), std::string::npos) << line;
  }
}

// The size the document gives, or else the one the server announces, must fit the download's
// limit and leave the margin free in the folder; a refusal costs no bytes on disk.
TEST_F(OTAManagerTest, ADownloadThatDoesNotFitIsRefusedBeforeItLands) {
  struct Case {
    const char* what;
    std::uint64_t margin;
    std::optional<std::uint64_t> document_size;
    const char* logged;
    std::size_t requests;
  };
  const std::uint64_t everything = std::uint64_t{1} << 60;  // more than any disk has free
  const std::vector<Case> cases{
      {"the document's size leaves no room", everything, 100, "100 bytes in the document do not fit", 0},
      {"the announced size leaves no room", everything, std::nullopt, "100 bytes announced do not fit", 1},
      {"the server announces more than the document", 1024, 50, "100 bytes announced, more than the 50 allowed", 1},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    testing_support::LogCapture log;
    cloud_.Control().Call("DELETE", "/requests");
    json entry = Entry("1", "fw.bin", "1.0.0-1");
    if (test.document_size) entry["size"] = *test.document_size;
    Publish(json::array({entry}), json::array(), {{"fw.bin", Image("1.0.0-1", 100)}});
    auto options = Options();
    options.download.free_margin = test.margin;
    auto manager = MakeManager(options);
    manager->CheckNewFirmware(false);
    EXPECT_TRUE(manager->FirmwareList().empty());
    EXPECT_TRUE(log.Contains(test.logged)) << log.Text();
    EXPECT_EQ(Downloads("fw.bin"), test.requests);
    EXPECT_EQ(FolderEntries(), "");
  }
  // With room and a matching size the same image is taken.
  json entry = Entry("1", "fw.bin", "1.0.0-1");
  entry["size"] = 100;
  Publish(json::array({entry}), json::array(), {{"fw.bin", Image("1.0.0-1", 100)}});
  auto manager = MakeManager();
  manager->CheckNewFirmware(false);
  EXPECT_EQ(Describe(manager->FirmwareList()), "1:1.0.0-1:7 ");
}

// The folder sits in a world-writable /var on a router: a link planted in its place is
// neither emptied nor written through.
TEST_F(OTAManagerTest, AFolderThatIsALinkIsNeitherEmptiedNorUsed) {
  testing_support::ScratchDirectory elsewhere;
  std::ofstream(elsewhere.Path() + "/precious") << "kept";
  ASSERT_EQ(::symlink(elsewhere.Path().c_str(), var_.substr(0, var_.size() - 1).c_str()), 0);
  Publish(json::array({Entry("1", "fw.bin", "1.0.0-1")}), json::array(), {{"fw.bin", Image("1.0.0-1")}});
  auto manager = std::make_unique<OTAManager>(Services(), Options());
  manager->StartTimers();
  manager->CheckNewFirmware(false);
  EXPECT_EQ(Read(elsewhere.Path() + "/precious"), "kept");
  EXPECT_TRUE(manager->FirmwareList().empty());
  EXPECT_TRUE(log_.Contains("Firmware downloads are off: the firmware folder " + var_.substr(0, var_.size() - 1) +
                            " is not a directory of this daemon's own"))
      << log_.Text();
  EXPECT_TRUE(log_.Contains("Firmware fw.bin refused: the firmware folder"));
  EXPECT_EQ(Downloads("fw.bin"), 0u);
  manager.reset();
  std::remove(var_.substr(0, var_.size() - 1).c_str());
}

// Device images stay in memory, so the number of types held is bounded; a newer version of a
// type already held still replaces it.
TEST_F(OTAManagerTest, OnlySoManyDeviceFirmwareTypesAreHeld) {
  auto options = Options();
  options.max_image_types = 2;
  auto manager = MakeManager(options);
  Publish(json::array({Entry("1", "one.bin", "1.0.0-1"), Entry("2", "two.bin", "1.0.0-1"),
                       Entry("3", "three.bin", "1.0.0-1")}),
          json::array(),
          {{"one.bin", Image("1.0.0-1")}, {"two.bin", Image("1.0.0-1")}, {"three.bin", Image("1.0.0-1")}});
  manager->CheckNewFirmware(false);
  EXPECT_EQ(Describe(manager->FirmwareList()), "1:1.0.0-1:7 2:1.0.0-1:7 ");
  EXPECT_TRUE(log_.Contains("Device firmware three.bin refused: 2 firmware types are held already")) << log_.Text();
  EXPECT_EQ(Downloads("three.bin"), 0u);
  Publish(json::array({Entry("2", "two_2.bin", "1.0.0-2")}), json::array(), {{"two_2.bin", Image("1.0.0-2")}});
  manager->CheckNewFirmware(false);
  EXPECT_EQ(Describe(manager->FirmwareList()), "1:1.0.0-1:7 2:1.0.0-2:7 ");
}

// A trickle fast enough for the stall rule still ends, at the deadline for its size.
TEST_F(OTAManagerTest, ATrickleEndsAtTheOverallDeadline) {
  auto options = Options();
  options.download.deadline_floor = 500ms;
  options.download.deadline_rate = 100'000;  // 4,000 bytes: 40 ms more
  auto manager = MakeManager(options);
  // 4,000 bytes at 1,000 bytes a second: 4 s, well above the stall limit of 1 byte a second.
  Publish(json::array({Entry("1", "fw.bin", "1.0.0-1")}), json::array(),
          {{"fw.bin", {{"image", {{"version", "1.0.0-1"}, {"size", 4000}}}, {"trickle", {{"bytes", 100}, {"every_ms", 100}}}}}});
  manager->CheckNewFirmware(false);
  EXPECT_TRUE(manager->FirmwareList().empty());
  EXPECT_TRUE(log_.Contains("fw.bin ended: not complete after 1 s, the time allowed for 4000 bytes")) << log_.Text();
  EXPECT_EQ(FolderEntries(), "");
  EXPECT_EQ(ota::TransferDeadline(options.download.deadline_floor, options.download.deadline_rate).Allowed(4000), 540ms);
}

// A request for a block the image does not have opens no session, so it holds back nothing;
// a session that stays at one block for 600 s ends, and that block is then refused until the
// device asks for another.
TEST_F(OTAManagerTest, ABlockOutsideTheImageOpensNoSessionAndAStalledSessionEnds) {
  Publish(json::array({Entry("1", "fw.bin", "1.0.0-1")}), json::array(), {{"fw.bin", Image("1.0.0-1", 100)}});
  auto manager = MakeManager();
  manager->CheckNewFirmware(false);
  ota::Block block{};
  for (const int index : {7, 70000, -1}) EXPECT_FALSE(manager->FirmwareBlock(5, 1, index, block)) << index;
  EXPECT_FALSE(manager->IsUpgrading());
  EXPECT_FALSE(log_.Contains("Session @5"));
  Publish(json::array({Entry("1", "fw2.bin", "1.0.0-2")}), json::array(), {{"fw2.bin", Image("1.0.0-2", 100)}});
  manager->CheckNewFirmware(false);
  EXPECT_EQ(Describe(manager->FirmwareList()), "1:1.0.0-2:7 ");

  // Device 6 asks for block 0 again and again; device 7 moves on every time.
  for (int step = 0; step <= 6; ++step) {  // every 100 s, so neither is ever idle
    ASSERT_TRUE(manager->FirmwareBlock(6, 1, 0, block)) << step;
    ASSERT_TRUE(manager->FirmwareBlock(7, 1, step, block)) << step;
    manager->ExpireSessions();
    now_ += 100;
  }
  EXPECT_TRUE(log_.Contains("Session @6 ended: still at block 0 of firmware type 1 after 600 s")) << log_.Text();
  EXPECT_FALSE(log_.Contains("Session @7 ended"));
  EXPECT_FALSE(manager->FirmwareBlock(6, 1, 0, block));
  EXPECT_TRUE(log_.Contains("Session refused @6: still at block 0"));
  now_ += 301;
  manager->ExpireSessions();  // device 7 idle: no session is left, none was reopened for device 6
  EXPECT_FALSE(manager->IsUpgrading());
  EXPECT_TRUE(manager->FirmwareBlock(6, 1, 1, block));  // another block: admitted again
}

// With a signing key set, every image needs a valid detached signature (its url plus ".sig")
// before it is served or installed; without one the images are taken as before.
TEST_F(OTAManagerTest, ImagesNeedAValidSignatureOnlyWhenAKeyIsSet) {
  testing_support::ScratchDirectory other;
  testing_support::MakeSigningKey(other.Path());
  std::string other_key;
  std::getline(std::ifstream(other.Path() + "/signing-key.pub"), other_key);
  struct Case {
    const char* what;
    std::string key;
    const char* signature;  // the firmware host's script: "" (signed), "bad", "missing"
    bool accepted;
    const char* logged;
  };
  const std::vector<Case> cases{
      {"no key, signed", "", "", true, "size : 7"},
      {"no key, badly signed", "", "bad", true, "size : 7"},
      {"no key, unsigned", "", "missing", true, "size : 7"},
      {"the host's key, signed", cloud_.SigningKey(), "", true, "size : 7"},
      {"the host's key, badly signed", cloud_.SigningKey(), "bad",
       false, "Firmware fw.bin refused: its signature does not match the signing key"},
      {"the host's key, unsigned", cloud_.SigningKey(), "missing", false,
       "Firmware fw.bin refused: no signature: Firmware download failed: "},
      {"another key", other_key, "", false, "Firmware fw.bin refused: its signature does not match"},
      {"a key that is not one", "not a key", "", false,
       "Firmware fw.bin refused: the signing key (sys.firmware_key) is unusable: it is not Base64"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    testing_support::LogCapture log;
    cloud_.Control().Call("DELETE", "/requests");
    store_.FirmwareKey(test.key);
    json file = Image("1.0.0-1");
    if (*test.signature != '\0') file["signature"] = test.signature;
    Publish(json::array({Entry("1", "fw.bin", "1.0.0-1")}), json::array(), {{"fw.bin", file}});
    auto manager = MakeManager();
    manager->CheckNewFirmware(false);
    EXPECT_EQ(manager->FirmwareList().empty(), !test.accepted);
    EXPECT_TRUE(log.Contains(test.logged)) << log.Text();
    EXPECT_EQ(cloud_.RequestsTo("/files/fw.bin.sig").size(), test.key.empty() || test.key == "not a key" ? 0u : 1u);
    EXPECT_EQ(FolderEntries(), "");
  }

  // The gateway's own images: a package and a system image install only when signed.
  testing_support::LogCapture log;
  store_.FirmwareKey(cloud_.SigningKey());
  Installed("");
  Publish(json::array(),
          json::array({Entry("APP", "bad_1.0.1-1_all.ipk", "1.0.1-1"), Entry("APP", "good_1.0.1-1_all.ipk", "1.0.1-1"),
                       Entry("SYSTEM", "new.img", "21.3.0")}),
          {{"bad_1.0.1-1_all.ipk", {{"content", "bad"}, {"signature", "bad"}}},
           {"good_1.0.1-1_all.ipk", {{"content", "good"}}},
           {"new.img", {{"content", "new image"}, {"signature", "missing"}}}});
  MakeManager()->CheckNewFirmware(false);
  EXPECT_EQ(OpkgLog(), "install " + var_ + "good_1.0.1-1_all.ipk\n");
  EXPECT_EQ(SysupgradeLog(), "");
  EXPECT_TRUE(log.Contains("Firmware new.img refused: no signature")) << log.Text();
  EXPECT_EQ(FolderEntries(), "");
}

// An https document never sends a download to plain http, nor to another scheme; a
// redirect within https is followed.
TEST_F(OTAManagerTest, ARedirectToAnotherSchemeIsRefused) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string plain = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  Publish(json::array(), json::array(),
          {{"plain.bin", {{"redirect_to", "http://" + plain + "/plain.bin"}}},
           {"ftp.bin", {{"redirect_to", "ftp://" + plain + "/ftp.bin"}}},
           {"moved.bin", {{"redirect_to", DownloadUrl() + "/real.bin"}}},
           {"real.bin", {{"content", "the real file"}}}});
  auto manager = MakeManager();
  manager->CheckNewFirmware(false);  // takes the download url
  for (const std::string name : {"plain.bin", "ftp.bin"}) {
    testing_support::LogCapture log;
    EXPECT_FALSE(manager->GetFirmwareFile(name)) << name;
    EXPECT_TRUE(log.Contains("Unsupported protocol (perform) downloading " + DownloadUrl() + "/" + name)) << log.Text();
  }
  pollfd pending{listener, POLLIN, 0};
  EXPECT_EQ(::poll(&pending, 1, 0), 0) << "a connection reached the plain listener";
  ::close(listener);
  EXPECT_EQ(FolderEntries(), "");
  ASSERT_TRUE(manager->GetFirmwareFile("moved.bin"));
  EXPECT_EQ(Read(var_ + "moved.bin"), "the real file");
}

// The operator's snapshot after a check: what the document offered, the versions the check
// read, the downloads and how they ended, the image served and a device reading it; during a
// stalled download it answers at once and shows the download in progress. Its document
// carries neither the firmware host's credentials nor the signing key.
TEST_F(OTAManagerTest, TheStatusTellsTheCheckTheImagesAndTheSessionsWithoutSecrets) {
  store_.FirmwareKey(cloud_.SigningKey());
  Installed("tool - 0.9.0-0\n");
  const std::string url = "https://operator:hunter2@firmware.test.localhost:" + std::to_string(cloud_.Port()) + "/files";
  cloud_.Control().Call(
      "PUT", "/scenario",
      json{{"firmware_conf",
            {{"url", url},
             {"sensor", json::array({Entry("1", "fw.bin", "1.0.0-1"), Entry("2", "gone.bin", "2.0.0-1")})},
             {"gateway", json::array({json{{"type", "APP"}, {"name", "tool_1.0.0-1_all.ipk"}, {"version", "1.0.0-1"},
                                           {"size", 7}},
                                      Entry("SYSTEM", "old.img", "21.2.0")})}}},
           {"firmware_files", {{"fw.bin", Image("1.0.0-1", 100)}, {"tool_1.0.0-1_all.ipk", {{"content", "package"}}}}}});
  auto manager = MakeManager();
  const std::int64_t checked_at = now_;
  manager->CheckNewFirmware(false);
  now_ += 10;
  ota::Block block{};
  ASSERT_TRUE(manager->FirmwareBlock(0x0101, 1, 3, block));
  now_ += 30;

  const ota::FirmwareStatus status = manager->Status();
  EXPECT_EQ(status.taken_at, checked_at + 40);
  EXPECT_EQ(status.checked, checked_at);
  ASSERT_EQ(status.offered.size(), 4u);
  EXPECT_EQ(status.offered[0].target, "sensor");
  EXPECT_EQ(status.offered[1].name, "gone.bin");
  EXPECT_EQ(status.offered[2].target, "gateway");
  EXPECT_EQ(status.offered[2].size, 7u);
  EXPECT_EQ(status.offered[3].version, "21.2.0");
  EXPECT_EQ(status.system_version, "21.2.1") << "read for the SYSTEM entry";
  EXPECT_EQ(status.packages, (std::map<std::string, std::string>{{"tool", "0.9.0-0"}})) << "as found before installing";
  ASSERT_EQ(status.downloads.size(), 3u) << "the system entry was older: not fetched";
  const std::vector<std::pair<std::string, bool>> downloads{
      {"tool_1.0.0-1_all.ipk", true}, {"gone.bin", false}, {"fw.bin", true}};
  for (std::size_t index = 0; index < downloads.size(); ++index) {
    EXPECT_EQ(status.downloads[index].name, downloads[index].first) << "newest first";
    EXPECT_EQ(status.downloads[index].done, downloads[index].second) << downloads[index].first;
    EXPECT_EQ(status.downloads[index].ended, checked_at) << downloads[index].first;
  }
  ASSERT_EQ(status.images.size(), 1u);
  EXPECT_EQ(status.images[0].type, 1);
  EXPECT_EQ(status.images[0].version, "1.0.0-1");
  EXPECT_EQ(status.images[0].blocks, 7);
  EXPECT_TRUE(status.waiting.empty());
  ASSERT_EQ(status.sessions.size(), 1u);
  EXPECT_EQ(status.sessions[0].address, 0x0101);
  EXPECT_EQ(status.sessions[0].type, 1);
  EXPECT_EQ(status.sessions[0].block, 3);
  EXPECT_EQ(status.sessions[0].blocks, 7);
  EXPECT_EQ(status.sessions[0].last_request, checked_at + 10);

  const std::string document = status::FirmwareDocument(status).dump();
  for (const std::string& secret : {std::string("hunter2"), std::string("operator"), cloud_.SigningKey(),
                                    std::string("firmware.test.localhost")}) {
    EXPECT_EQ(document.find(secret), std::string::npos) << secret << " in " << document;
  }

  // A newer image that stalls: the snapshot is taken while the check's thread waits on it.
  cloud_.Control().Call("PATCH", "/scenario",
                        json{{"firmware_files", {{"fw2.bin", {{"image", {{"version", "1.0.0-2"}}}, {"stall_after", 40}}}}}});
  std::thread check([&] { manager->UpdateDeviceFirmware(FirmwareInfo{"1", "fw2.bin", "1.0.0-2"}); });
  EXPECT_TRUE(WaitUntil([&] { return status::FirmwareSummary(manager->Status()).at("downloading") == true; }));
  check.join();
  const ota::FirmwareStatus after = manager->Status();
  EXPECT_EQ(after.downloads.front().name, "fw2.bin");
  EXPECT_FALSE(after.downloads.front().done);
  EXPECT_EQ(status::FirmwareSummary(after), (json{{"downloading", false}, {"sessions", 1}}));
}
