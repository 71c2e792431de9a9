#pragma once
// Translation of the GUI's English texts into the current UI language.
//
// Catalogues live on disk as <localesDir><locale>/<namespace>.json, each a flat
// JSON object from the English key to its translation. Everything is loaded
// once at construction. The GUI switches the locale on the UI thread, but
// texts are also translated on other threads (map transfer completions report
// from the status thread), so reads and the locale switch are locked.

#include <filesystem>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace i18n {

// Named arguments substituted into "{{ name }}" placeholders.
using TranslationArgs = std::unordered_map<std::string, std::string>;

struct TranslatorOptions {
  std::string localesDir = "media/locales/";  // ends with a separator
  std::string defaultLocale = "en-US";        // the current locale
  std::string fallbackLocale = "en-US";
  std::vector<std::string> supportedLocales;  // empty: every folder of localesDir
};

class LocaleChangeListener {
 public:
  virtual ~LocaleChangeListener() = default;
  virtual void onLocaleChanged() = 0;
};

class Translator {
 public:
  explicit Translator(TranslatorOptions options);

  // Loads every supported locale (sorted folder names when none were given).
  // Stops at the first missing folder or bad file and returns false; what was
  // loaded before stays loaded.
  bool loadLocales();
  // Loads every file of one locale folder as a namespace catalogue, in name order.
  bool loadLocaleDirectory(const std::filesystem::path& path, const std::string& locale);

  // False for an unsupported locale; notifies the listeners only on a real
  // change, on the calling thread, with no lock held.
  bool setLocale(const std::string& locale);
  // Best supported locale for a comma-separated preference list ("zh-Hans-CN,en-US").
  std::string bestLocale(const std::string& preferences) const;

  // Missing locale or namespace: "namespace.key". Missing key (also in the
  // fallback locale): the key itself. Arguments are interpolated last.
  std::string translate(const std::string& key, const std::string& ns,
                        const TranslationArgs& args = {},
                        const std::optional<std::string>& locale = std::nullopt) const;
  // Replaces the first "{{ name }}" of every argument; nothing else.
  static std::string interpolate(const std::string& text, const TranslationArgs& args);

  void addListener(LocaleChangeListener* listener);     // a second add is a second entry
  void removeListener(LocaleChangeListener* listener);  // removes every entry
  std::size_t listenerCount() const;

  std::string currentLocale() const;
  std::vector<std::string> supportedLocales() const;
  TranslatorOptions options() const;
  std::string detectedLocale() const;
  void setDetectedLocale(std::string locale);

  // Catalogue inspection (coverage checks, tools).
  bool hasCatalogue(const std::string& locale, const std::string& ns) const;
  // The string members of one catalogue; null when the catalogue is missing.
  // Valid until the next load.
  const std::unordered_map<std::string, std::string>* catalogue(const std::string& locale,
                                                                const std::string& ns) const;
  std::vector<std::string> namespaces(const std::string& locale) const;

 private:
  using Catalogue = std::unordered_map<std::string, std::string>;
  // Callers hold mutex_.
  const std::string* lookup(const std::string& locale, const std::string& ns,
                            const std::string& key) const;
  const std::unordered_map<std::string, std::string>* catalogueLocked(const std::string& locale,
                                                                      const std::string& ns) const;

  mutable std::shared_mutex mutex_;

  std::vector<LocaleChangeListener*> listeners_;
  TranslatorOptions options_;
  std::string detectedLocale_;
  // locale -> namespace -> key -> text. Only string members are kept: a member
  // of another type counts as missing, as it would when looked up.
  std::unordered_map<std::string, std::unordered_map<std::string, Catalogue>> catalogue_;
};

// Cuts at every delimiter; empty fields between delimiters are kept, a final
// delimiter yields no trailing empty field, an empty text yields nothing.
std::vector<std::string> split(const std::string& text, char delimiter);

// The process-wide translator, installed by application init.
void setTranslator(std::shared_ptr<Translator> translator);
std::shared_ptr<Translator> translator();

// translate() on the process-wide translator with the current locale; without
// one installed the answer is "namespace.key", as for a missing catalogue.
std::string tr(const std::string& key, const std::string& ns, const TranslationArgs& args = {});

}  // namespace i18n
