#pragma once
// Fixture of the window tests without a display: one window made over a
// fresh GUI client, the translator reading the source tree's locales,
// scripted file dialogs, no toasts left over, and a fresh folder named after
// the test for what the window writes.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "gui/client/RemoteClient.h"
#include "gui/toast/Toast.h"
#include "i18n/Translator.h"
#include "platform/ScriptedFileDialogs.h"
#include "tests/support/TestFolder.h"
#include "tests/support/TestPaths.h"

namespace varnel::test {

template <class Window>
class ClientWindowTest : public ::testing::Test {
 protected:
  explicit ClientWindowTest(std::string folderPrefix) : folderPrefix_(std::move(folderPrefix)) {}

  static void SetUpTestSuite() {
    ::setenv("VARNEL_SCOUTING", "off", 1);
    i18n::TranslatorOptions o;
    o.localesDir = (sourceDir() / "media/locales/").string();
    i18n::setTranslator(std::make_shared<i18n::Translator>(o));
  }
  static void TearDownTestSuite() { i18n::setTranslator(nullptr); }
  void SetUp() override {
    dir_ = varnel::test::freshTestFolder(folderPrefix_);
    norg::robot_platforms::tarnwell::gui::clearToasts();
    client_ = qz::varnelcore::tools::remote::gui::RemoteClient::create();
    ASSERT_TRUE(client_);
    window_ = std::make_shared<Window>(client_);
    dialogs_ = std::make_shared<qz::varnelcore::tools::remote::platform::ScriptedFileDialogs>();
    qz::varnelcore::tools::remote::platform::setFileDialogs(dialogs_);
  }
  void TearDown() override {
    qz::varnelcore::tools::remote::platform::setFileDialogs(nullptr);
    norg::robot_platforms::tarnwell::gui::clearToasts();
    window_.reset();
    client_.reset();
    std::filesystem::remove_all(dir_);
  }

  std::filesystem::path dir_;
  std::shared_ptr<qz::varnelcore::tools::remote::gui::RemoteClient> client_;
  std::shared_ptr<Window> window_;
  std::shared_ptr<qz::varnelcore::tools::remote::platform::ScriptedFileDialogs> dialogs_;

 private:
  std::string folderPrefix_;
};

}  // namespace varnel::test
