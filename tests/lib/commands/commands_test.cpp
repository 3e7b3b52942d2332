#include "lib/commands/commands.h"

#include "core/build_config.h"
#include "core/install/install.h"
#include "core/os/os.h"
#include "lib/commands/settings_store.h"
#include "support/catalogue_fixture.h"
#include "support/mac_install_scene.h"
#include "support/package_fixture.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_channel.h"

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>

namespace quillbeat {
namespace {

using namespace std::chrono_literals;
using testing::TestChannel;
using Answer = std::expected<OrderedJson, std::string>;

struct Bridge {
  explicit Bridge(JobContext context = testing::unconnected_context())
      : handler(channel, std::move(context), [this] { return dir.path(); }) {}

  // Calls the handler and runs main-thread tasks until the one answer has come.
  Answer call(const std::string& command, const Json& args) {
    std::optional<Answer> answer;
    int answers = 0;
    handler.handle_call(command, args, [&](Answer result) {
      answer = std::move(result);
      ++answers;
    });
    EXPECT_TRUE(channel.run_until([&] { return answer.has_value(); }));
    EXPECT_EQ(answers, 1);
    return answer.value_or(std::unexpected("no answer"));
  }

  // The person's config folder for the start-at-login entry that set_settings keeps, never the real one.
  testing::TempDir config;
  testing::ScopedEnv config_home{"XDG_CONFIG_HOME", config.path().string()};
  testing::TempDir dir;
  TestChannel channel;
  CommandHandler handler;
};

struct RefusedCall {
  std::string command;
  std::string args;
  std::string message;
};

TEST(CommandHandler, RefusesUnknownNamesAndBadArgumentsWithTheBridgeMessages) {
  const RefusedCall cases[] = {
      {"nope", "{}", "Command nope not found"},
      {"Get_state", "{}", "Command Get_state not found"},
      {"GET_STATE", "{}", "Command GET_STATE not found"},
      {"install", "{}", "invalid args `ids` for command `install`: command install missing required key ids"},
      {"install", R"({"id":"vantor"})",
       "invalid args `ids` for command `install`: command install missing required key ids"},
      {"install", R"({"ids":"vantor"})",
       "invalid args `ids` for command `install`: invalid type: string \"vantor\", expected a sequence"},
      {"install", R"({"ids":["vantor",7]})",
       "invalid args `ids` for command `install`: invalid type: integer `7`, expected a string"},
      {"app_info", R"({"ids":["vantor"]})",
       "invalid args `id` for command `app_info`: command app_info missing required key id"},
      {"app_info", R"({"id":null})", "invalid args `id` for command `app_info`: invalid type: null, expected a string"},
      {"open_link", "{}", "invalid args `url` for command `open_link`: command open_link missing required key url"},
      {"set_settings", "{}",
       "invalid args `settings` for command `set_settings`: command set_settings missing required key settings"},
  };
  for (const auto& [command, args, message] : cases) {
    Bridge bridge;
    const Answer answer = bridge.call(command, Json::parse(args));
    ASSERT_FALSE(answer) << command << " " << args;
    EXPECT_EQ(answer.error(), message) << command << " " << args;
  }
}

TEST(CommandHandler, UnreadableSettingsAreRefusedAndLeaveTheFileAlone) {
  Bridge bridge;
  ASSERT_TRUE(bridge.call("set_settings", Json::parse(R"({"settings":{"keep_apps_updated":true,
      "channel":"early","install_location":"user"}})")));
  const std::string stored = testing::read_file(bridge.dir.path() / "settings.json");

  for (const char* args : {R"({"settings":5})", R"({"settings":{"channel":"stable"}})",
                           R"({"settings":{"keep_apps_updated":1,"channel":"stable","install_location":"user"}})"}) {
    const Answer answer = bridge.call("set_settings", Json::parse(args));
    ASSERT_FALSE(answer) << args;
    EXPECT_TRUE(answer.error().starts_with("invalid args `settings` for command `set_settings`: ")) << answer.error();
    EXPECT_EQ(testing::read_file(bridge.dir.path() / "settings.json"), stored) << args;
  }
  const Answer refused = bridge.call("set_settings", Json::parse(R"({"settings":{"keep_apps_updated":true,
      "channel":"stable","install_location":"system","theme":"Dark"}})"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Invalid settings.");
  EXPECT_EQ(testing::read_file(bridge.dir.path() / "settings.json"), stored);
}

TEST(CommandHandler, SetSettingsRefusesWordsOutsideTheirSetsAndLeavesTheFileAsItWas) {
  const char* const refused[] = {
      R"({"keep_apps_updated":false,"channel":"stable","install_location":"system","theme":"Dark"})",
      R"({"keep_apps_updated":false,"channel":"nightly","install_location":"system"})",
      R"({"keep_apps_updated":false,"channel":"stable","install_location":"elsewhere"})",
      R"({"keep_apps_updated":false,"channel":"stable","install_location":"system","theme":" light"})",
  };
  for (const char* record : refused) {
    SCOPED_TRACE(record);
    const Json args = {{"settings", Json::parse(record)}};
    Bridge bridge;
    const Answer first = bridge.call("set_settings", args);
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error(), "Invalid settings.");
    EXPECT_FALSE(std::filesystem::exists(bridge.dir.path() / "settings.json"))
        << "nothing is created for a refused record";

    const std::string earlier = R"({"keep_apps_updated":true,"channel":"early","install_location":"user"})";
    testing::write_file(bridge.dir.path() / "settings.json", earlier);
    const Answer again = bridge.call("set_settings", args);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "Invalid settings.");
    EXPECT_EQ(testing::read_file(bridge.dir.path() / "settings.json"), earlier);
  }
}

TEST(CommandHandler, SetSettingsStoresTheRecordAndAnswersNull) {
  Bridge bridge;
  const Answer answer =
      bridge.call("set_settings",
                  Json::parse(R"({"settings":{"keep_apps_updated":false,"channel":"stable","install_location":"system",
                     "start_at_login":true},"ignored":1})"));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_TRUE(answer->is_null());
  EXPECT_TRUE(load_settings(bridge.dir.path()).start_at_login);
}

TEST(CommandHandler, SetSettingsMakesTheStartAtLoginEntryFollowTheStoredChoice) {
  Bridge bridge;
  const auto entry = bridge.config.path() / "autostart" / (std::string(build::kProgramIdentifier) + ".desktop");
  const auto program = os::this_program();
  ASSERT_TRUE(program.has_value()) << program.error();
  for (const bool on : {true, false, true}) {
    SCOPED_TRACE(on ? "on" : "off");
    Json settings = {
        {"keep_apps_updated", false}, {"channel", "stable"}, {"install_location", "system"}, {"start_at_login", on}};
    const Answer answer = bridge.call("set_settings", Json{{"settings", settings}});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_TRUE(answer->is_null());
    EXPECT_EQ(load_settings(bridge.dir.path()).start_at_login, on);
    EXPECT_EQ(std::filesystem::exists(entry), on);
    if (on) {
      // The desktop program beside this test program, started for the login run.
      EXPECT_NE(testing::read_file(entry).find("\nExec=" + program->parent_path().string() + "/quillbeat --at-login\n"),
                std::string::npos);
    }
  }
}

TEST(DesktopProgramBeside, IsTheWindowProgramInTheSameFolderWithTheSameEnding) {
  struct Case {
    std::filesystem::path program;
    std::filesystem::path desktop;
  };
  const Case cases[] = {
      {"/usr/bin/quillbeat", "/usr/bin/quillbeat"},
      {"/usr/bin/quillbeat-cli", "/usr/bin/quillbeat"},
      {"/opt/Quill beat/bin/quillbeat-cli", "/opt/Quill beat/bin/quillbeat"},
      {"/opt/q/quillbeat-cli.exe", "/opt/q/quillbeat.exe"},
  };
  for (const auto& [program, desktop] : cases) {
    SCOPED_TRACE(program.string());
    EXPECT_EQ(desktop_program_beside(program), desktop);
  }
}

TEST(CommandHandler, AStartAtLoginEntryThatCannotBeWrittenAnswersWhyWithTheRecordStored) {
  Bridge bridge;
  // The program may run as root, for whom no folder is closed: a file stands where the folder must be.
  testing::write_file(bridge.config.path() / "autostart", "");
  const Settings wanted{true, Channel::early, InstallLocation::user, true, Theme::dark};
  const Answer answer = bridge.call("set_settings", Json::parse(R"({"settings":{"keep_apps_updated":true,
      "channel":"early","install_location":"user","start_at_login":true,"theme":"dark"}})"));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "The start-at-login entry could not be written (Not a directory).");
  EXPECT_EQ(testing::read_file(bridge.dir.path() / "settings.json"), settings_file_text(wanted));

  // Turning it off needs nothing written, so it succeeds and is stored too.
  const Answer off = bridge.call("set_settings", Json::parse(R"({"settings":{"keep_apps_updated":true,
      "channel":"early","install_location":"user","start_at_login":false,"theme":"dark"}})"));
  ASSERT_TRUE(off) << off.error();
  EXPECT_FALSE(load_settings(bridge.dir.path()).start_at_login);
}

TEST(CommandHandler, GetStateIgnoresExtraKeysAndAnswersOnTheMainThread) {
  Bridge bridge;
  bool answered = false;
  bridge.handler.handle_call("get_state", Json::parse(R"({"ids":[1],"x":null})"),
                             [&](const Answer&) { answered = true; });
  EXPECT_FALSE(answered) << "a blocking job must answer through the main thread, not inline";
  ASSERT_TRUE(bridge.channel.run_until([&] { return answered; }));

  const Answer answer = bridge.call("get_state", Json::parse(R"({"extra":true})"));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["catalogue_error"], kNotConnectedMessage);
  EXPECT_EQ((*answer)["apps"], OrderedJson::array());
}

TEST(CommandHandler, AJobThatThrowsAnswersWithItsFailureAndTheNextCallsWork) {
  int calls = 0;
  JobContext context = testing::unconnected_context();
  context.open_connection = [&calls]() -> std::expected<CatalogueConnection, std::string> {
    if (++calls == 1) throw std::runtime_error("the disk caught fire");
    return std::unexpected(std::string(kNotConnectedMessage));
  };
  Bridge bridge(std::move(context));
  const Answer failed = bridge.call("get_state", Json::object());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "The job ended abnormally: the disk caught fire");

  const Answer next = bridge.call("install", Json::parse(R"({"ids":["vantor"]})"));
  ASSERT_FALSE(next);
  EXPECT_EQ(next.error(), kNotConnectedMessage);
}

TEST(CommandHandler, InstallSendsEveryResultAsAnEventBeforeItsAnswer) {
  testing::CatalogueFixture catalogue;
  catalogue.add_tool("vantor");
  catalogue.add_tool("mellic");
  catalogue.publish();
  Bridge bridge(catalogue.context("windows", "x86_64"));

  const Answer answer = bridge.call("install", Json::parse(R"({"ids":["mellic","nope","vantor"]})"));
  ASSERT_TRUE(answer) << answer.error();
  const auto events = bridge.channel.events();
  ASSERT_EQ(events.size(), 3u);
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].name, "install-result");
    EXPECT_EQ(events[i].payload, (*answer)[i]);
  }
  EXPECT_EQ((*answer)[1]["message"], "Not in the signed list.");
  EXPECT_EQ((*answer)[2].dump(),
            R"({"id":"vantor","ok":false,"outcome":"failed","message":"This first version installs on macOS only. )"
            R"(Windows is not available yet."})");
}

TEST(CommandHandler, CancelInstallStopsTheMatchingToolsOfTheInstallsUnderWayAndIsNoFaultWithoutThem) {
  testing::Scene scene;
  // Some four seconds of download.
  scene.offer(testing::Image::bundle, testing::Answer::trickles, 400'000);
  Settings settings;
  settings.install_location = InstallLocation::user;
  ASSERT_TRUE(store_settings(scene.data.path(), settings));
  TestChannel channel;
  CommandHandler handler(channel, testing::mac_context(scene.catalogue), [&] { return scene.data.path(); });
  // cancel_install answers before handle_call returns.
  const auto cancel = [&](const char* args) {
    std::optional<Answer> answer;
    handler.handle_call("cancel_install", Json::parse(args), [&](Answer result) { answer = std::move(result); });
    return answer;
  };
  const std::optional<Answer> null = Answer(OrderedJson(nullptr));
  EXPECT_EQ(cancel("{}"), null) << "nothing under way is no fault";
  EXPECT_EQ(cancel(R"({"id":"vantor"})"), null);
  EXPECT_EQ(cancel(R"({"id":5})"),
            Answer(std::unexpected(
                "invalid args `id` for command `cancel_install`: invalid type: integer `5`, expected a string")));

  std::optional<Answer> installed;
  handler.handle_call("install", Json::parse(R"({"ids":["vantor"]})"), [&](Answer result) { installed = result; });
  // The largest count of bytes told so far.
  const auto received = [&] {
    std::uint64_t most = 0;
    for (const auto& event : channel.events()) {
      if (event.name != "install-phase") continue;
      const std::string phase = event.payload["phase"];
      if (phase.starts_with("downloading ")) most = std::max<std::uint64_t>(most, std::stoull(phase.substr(12)));
    }
    return most;
  };
  // Events come on the job's thread; only the answer is a task for this (the main) thread.
  ASSERT_TRUE(testing::wait_until([&] { return received() > 0; }, 20s)) << "the download is under way";
  EXPECT_EQ(cancel(R"({"id":"mellic"})"), null);
  const std::uint64_t then = received();
  EXPECT_TRUE(testing::wait_until([&] { return received() > then; }, 20s))
      << "another id's cancel leaves the download going";
  const auto cancelled_at = std::chrono::steady_clock::now();
  EXPECT_EQ(cancel(R"({"id":"vantor"})"), null);
  ASSERT_TRUE(channel.run_until([&] { return installed.has_value(); }));
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, std::chrono::seconds(1));
  ASSERT_TRUE(*installed) << installed->error();
  const std::string result =
      R"({"id":"vantor","ok":false,"outcome":"cancelled","message":"The install of Tool vantor was cancelled. )"
      R"(Nothing was changed."})";
  EXPECT_EQ((*installed)->dump(), "[" + result + "]");
  EXPECT_EQ(channel.events().back().name, "install-result");
  EXPECT_EQ(channel.events().back().payload.dump(), result);
  EXPECT_EQ(scene.leftovers(), std::vector<std::string>{"data: settings.json"}) << "no work folder, no copy";
  EXPECT_EQ(scene.version_in_place(), std::nullopt);
}

TEST(CommandHandler, AppInfoAnswersTheDetailsRecord) {
  testing::CatalogueFixture catalogue;
  catalogue.add_tool("vantor");
  catalogue.publish();
  Bridge bridge(catalogue.context());
  const Answer answer = bridge.call("app_info", Json::parse(R"({"id":"vantor"})"));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->dump(),
            R"j({"version":"1.4.0","released":"2026-11-30","notes":["Faster start.","Clearer errors."],)j"
            R"j("needs":"macOS 13 or later","platforms":["macOS (Apple silicon)","macOS (Intel)"],)j"
            R"j("site":"https://vantor.app/","support":"https://vantor.app/support"})j");
}

TEST(CommandHandler, OpenLinkRefusalsAreAnswered) {
  Bridge bridge;
  const Answer answer = bridge.call("open_link", Json::parse(R"({"url":"http://quillbeat.app/"})"));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "That is not a plain https address.");
}

}  // namespace
}  // namespace quillbeat
