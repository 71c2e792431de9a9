// A device command as the user sends it from the command popups, answered by
// the simulated device over loopback: what the device answered is what the
// failure toast says, in English and Chinese.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "gui/client/RemoteClient.h"
#include "gui/windows/CommandPopups.h"
#include "i18n/Translator.h"
#include "remote/client/VarnelRemoteClientImpl.h"
#include "remote/controller/Controller.h"
#include "tests/support/TestPaths.h"
#include "tools/devicesim/DeviceSim.h"

namespace {

namespace sim = qz::varnelcore::tools::devicesim;
namespace ui = norg::robot_platforms::tarnwell::gui::ui;
using namespace qz::varnelcore::tools::remote;
using namespace qz::varnelcore::tools::remote::gui;

// The catalogues installed, a small simulated device on loopback and a
// client connected to it.
class CommandAnswersDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("VARNEL_SCOUTING", "off", 1);
    i18n::TranslatorOptions texts;
    texts.localesDir = (varnel::test::sourceDir() / "media/locales/").string();
    translator = std::make_shared<i18n::Translator>(texts);
    ASSERT_TRUE(translator->loadLocales());
    i18n::setTranslator(translator);
  }
  void TearDown() override {
    if (controller) controller->disconnect();
    i18n::setTranslator(nullptr);
  }
  // Starts the device with `o` (port, images and map size set here) and connects.
  void connectTo(sim::DeviceSimOptions o) {
    o.port = 0;
    o.images = false;
    o.prebuiltKeyFrames = 10;
    o.prebuiltMapPoints = 100;
    std::string error;
    device = sim::DeviceSim::start(o, &error);
    ASSERT_TRUE(device) << error;
    client = RemoteClient::create();
    ASSERT_TRUE(client);
    controller = client->getClient()->getController();
    ASSERT_TRUE(controller->connect({ServerEndpoint{"tcp", "127.0.0.1", device->port()}}));
  }

  std::shared_ptr<i18n::Translator> translator;
  std::unique_ptr<sim::DeviceSim> device;
  std::shared_ptr<RemoteClient> client;
  Controller* controller = nullptr;
};

TEST_F(CommandAnswersDevice, AnErrorReplyReadsAsTheDevicesAnswerNotItsSilence) {
  ASSERT_NO_FATAL_FAILURE(connectTo({}));

  const ui::DeviceCommandEntry& entry = ui::deviceCommandEntries()[0];  // Pure Localization Mode
  const struct {
    bool errorReply;
    const char* english;
    const char* chinese;
  } cases[] = {
      {true, "Pure Localization Mode failed: the device answered with an error",
       "纯定位模式 失败：设备返回了错误"},
      {false, "", ""},  // answered: nothing to report
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.english);
    if (c.errorReply) device->setFault("query/vslam/command_req", sim::Fault::errorReply(1));
    auto answer = controller->postAsyncCommand(entry.commandId, nullptr);
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    const auto resp = answer.get();
    ASSERT_TRUE(resp);
    ASSERT_TRUE(translator->setLocale("en-US"));
    EXPECT_EQ(ui::commandFailureText(entry, *resp), c.english);
    ASSERT_TRUE(translator->setLocale("zh-CN"));
    EXPECT_EQ(ui::commandFailureText(entry, *resp), c.chinese);
    device->clearFaults();
  }
}

// A command the device answers after the controller's wait (5 s): the
// first words say it was not answered in that time and may still be
// carried out; the answer that comes later on the same link reaches the
// popups' late handler, whose words say what the device answered.
TEST_F(CommandAnswersDevice, AnAnswerAfterTheWaitIsToldAsItComes) {
  sim::DeviceSimOptions o;
  o.commandReplyDelay = std::chrono::milliseconds(7000);
  ASSERT_NO_FATAL_FAILURE(connectTo(o));

  const ui::DeviceCommandEntry& entry = ui::deviceCommandEntries()[3];  // Relocalization
  auto late = std::make_shared<std::promise<std::shared_ptr<AsyncCommandResp>>>();
  CommandOptions options;
  options.onLateAnswer = [late](std::shared_ptr<AsyncCommandResp> answer) { late->set_value(std::move(answer)); };
  auto answer = controller->postAsyncCommandWith(entry.commandId, nullptr, std::move(options));
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  const auto first = answer.get();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->resultCode, command_result::kNoReply);
  ASSERT_TRUE(translator->setLocale("en-US"));
  EXPECT_EQ(ui::commandFailureText(entry, *first),
            "Relocalization: the device did not answer within 5 s; it may still carry the command out");

  auto lateAnswer = late->get_future();
  ASSERT_EQ(lateAnswer.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the late answer was lost";
  const auto second = lateAnswer.get();
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->deviceAnswered);
  EXPECT_EQ(second->resultCode, 0);
  EXPECT_EQ(ui::commandLateAnswerText(entry, *second), "Relocalization: the device answered late: done");
  ASSERT_TRUE(translator->setLocale("zh-CN"));
  EXPECT_EQ(ui::commandFailureText(entry, *first), "重定位：设备在 5 秒内没有应答；它可能仍会执行该命令");
  EXPECT_EQ(ui::commandLateAnswerText(entry, *second), "重定位：设备较晚应答：已完成");
}

// A command the device would answer after 7 s, whose link resets while the
// answer is awaited: the first words say the link went, not that the device
// was silent for the whole wait.
TEST_F(CommandAnswersDevice, ALinkThatGoesDuringTheWaitIsSaidToHaveGone) {
  sim::DeviceSimOptions o;
  o.commandReplyDelay = std::chrono::milliseconds(7000);
  ASSERT_NO_FATAL_FAILURE(connectTo(o));

  const ui::DeviceCommandEntry& entry = ui::deviceCommandEntries()[3];  // Relocalization
  CommandOptions options;
  options.onLateAnswer = [](std::shared_ptr<AsyncCommandResp>) {};
  auto answer = controller->postAsyncCommandWith(entry.commandId, nullptr, std::move(options));
  const auto t0 = std::chrono::steady_clock::now();
  while (device->commands().empty() && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(10))
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_FALSE(device->commands().empty());
  device->dropSessions(false);  // a reset, no Close
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  const auto first = answer.get();
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->linkWent);
  ASSERT_TRUE(translator->setLocale("en-US"));
  EXPECT_EQ(ui::commandFailureText(entry, *first),
            "Relocalization: the connection to the device was lost before it answered; it may still carry the command "
            "out");
  ASSERT_TRUE(translator->setLocale("zh-CN"));
  EXPECT_EQ(ui::commandFailureText(entry, *first), "重定位：与设备的连接已断开，设备尚未应答；它可能仍会执行该命令");
}

}  // namespace
