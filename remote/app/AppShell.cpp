#include "remote/app/AppShell.h"

#include <exception>
#include <memory>

#include "gui/client/RemoteClient.h"
#include "gui/frontend/IrrVisualFrontEndImpl.h"
#include "i18n/Translator.h"
#include "platform/Environment.h"
#include "remote/app/AppOptions.h"
#include "remote/client/VarnelRemoteClientImpl.h"
#include "remote/controller/Controller.h"
#include "remote/controller/SessionLedgerFile.h"

namespace qz::varnelcore::tools::remote {

namespace {

// The process-wide front end. It is never destroyed: the entry shuts it down.
gui::VisualFrontEnd& frontEnd() {
  static auto* instance = new gui::IrrVisualFrontEndImpl(&appOptions());
  return *instance;
}

// The GUI remote client; empty until appInit fills it, kept until process exit.
std::shared_ptr<gui::RemoteClient>& guiClient() {
  static std::shared_ptr<gui::RemoteClient> instance;
  return instance;
}

}  // namespace

bool appInit() {
  guiClient() = gui::RemoteClient::create();
  if (!guiClient()) return false;
  // Device map sessions the last run left open are ended at the first
  // connect to their device; those this run leaves open are kept for the next.
  if (const auto& client = guiClient()->getClient()) client->getController()->keepOpenSessionsIn(openSessionsFile());

  i18n::TranslatorOptions options;
  try {
    options.localesDir = platform::currentWorkingDirectory() + "/media/locales/";
  } catch (const std::exception&) {
    return false;  // a working directory that cannot be read fails init instead of ending the process
  }
  i18n::setTranslator(std::make_shared<i18n::Translator>(options));

  if (!guiClient()->hasClient()) return false;
  const AppOptions& app = appOptions();
  return frontEnd().init(app.width, app.height, app.fullscreen);
}

int runApplication() {
  frontEnd().attachClient(guiClient());
  while (frontEnd().runFrame()) {
  }
  frontEnd().shutdown();
  if (auto& client = guiClient()) {
    client->releaseClient();    // disconnects from the device
    client->releaseRecorder();
  }
  return 0;
}

}  // namespace qz::varnelcore::tools::remote
