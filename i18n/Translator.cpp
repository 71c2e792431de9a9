/*
 * Loads JSON text catalogues from one directory per locale and answers lookups by locale,
 * namespace and key. Loading parses each file without the lock, then stores it under an exclusive
 * one; lookups share the lock and copy the text out before arguments are filled in. Changing the
 * locale updates the options first and then notifies listeners with the lock released. A separate
 * mutex guards the process-wide translator that tr() uses.
 */
#include "i18n/Translator.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <mutex>
#include <system_error>

#include <nlohmann/json.hpp>

namespace i18n {

namespace fs = std::filesystem;

namespace {

// Directory entries sorted by name: the listing order of Linux file systems is
// arbitrary, and both the locale list and "last file of a namespace wins"
// depend on it.
bool sortedEntries(const fs::path& dir, std::vector<fs::directory_entry>& out) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return false;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return false;
    out.push_back(*it);
  }
  // A failed increment makes the iterator equal to end, so the loop can finish on an error that
  // only this check catches.
  if (ec) return false;
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    return a.path().filename() < b.path().filename();
  });
  return true;
}

std::string readWhole(std::ifstream& in) {
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

// The load's result is dropped, so construction goes on after a failure with the catalogues stored
// up to then.
Translator::Translator(TranslatorOptions options) : options_(std::move(options)) {
  (void)loadLocales();
}

bool Translator::loadLocales() {
  std::vector<std::string> locales;
  std::string dir;
  {
    // Held only for the options: loadLocaleDirectory locks mutex_ itself, so it must be called
    // after this scope. Locales found by listing are kept, and a later call uses them without
    // listing again.
    std::unique_lock lock(mutex_);
    dir = options_.localesDir;
    if (options_.supportedLocales.empty()) {
      std::vector<fs::directory_entry> entries;
      if (!sortedEntries(fs::path(dir), entries)) return false;
      for (const auto& e : entries) {
        std::error_code ec;
        if (e.is_directory(ec) && !ec) options_.supportedLocales.push_back(e.path().filename().string());
      }
    }
    locales = options_.supportedLocales;
  }
  for (const auto& locale : locales) {
    // Plain concatenation, so localesDir has to end with a separator: "locales/" and "de" give
    // "locales/de".
    const fs::path path(dir + locale);
    std::error_code ec;
    if (!fs::is_directory(path, ec) || ec) return false;
    if (!loadLocaleDirectory(path, locale)) return false;
  }
  return true;
}

bool Translator::loadLocaleDirectory(const fs::path& path, const std::string& locale) {
  std::vector<fs::directory_entry> entries;
  if (!sortedEntries(path, entries)) return false;
  for (const auto& e : entries) {
    std::error_code ec;
    if (!e.is_regular_file(ec) || ec) return false;
    std::ifstream in(e.path(), std::ios::binary);
    if (!in) return false;
    const nlohmann::json value = nlohmann::json::parse(readWhole(in), nullptr, /*allow_exceptions=*/false);
    if (!value.is_object()) return false;  // also a parse error (discarded value)
    Catalogue cat;
    for (const auto& [key, member] : value.items()) {
      if (member.is_string()) cat.emplace(key, member.get<std::string>());
    }
    const std::string name = e.path().filename().string();
    const auto dot = name.rfind('.');
    // Locked per file and only after parsing, so readers wait just for the store. The namespace is
    // the name up to its last dot: "common.json" fills "common", replacing an earlier catalogue of
    // that name whole rather than merging.
    std::unique_lock lock(mutex_);
    catalogue_[locale][dot == std::string::npos ? name : name.substr(0, dot)] = std::move(cat);
  }
  return true;
}

bool Translator::setLocale(const std::string& locale) {
  std::vector<LocaleChangeListener*> listeners;
  {
    std::unique_lock lock(mutex_);
    const auto& sup = options_.supportedLocales;
    if (std::find(sup.begin(), sup.end(), locale) == sup.end()) return false;
    if (locale == options_.defaultLocale) return true;
    options_.defaultLocale = locale;
    // A copy: listeners translate, and may unregister themselves, while notified.
    listeners = listeners_;
  }
  // The listeners aren't owned, and the copied pointers must stay valid until this loop ends, even
  // for one unregistered during it.
  for (auto* l : listeners) l->onLocaleChanged();
  return true;
}

std::string Translator::bestLocale(const std::string& preferences) const {
  std::shared_lock lock(mutex_);
  const std::string* firstPartial = nullptr;
  for (const auto& pref : split(preferences, ',')) {
    const auto p = split(pref, '-');
    for (const auto& locale : options_.supportedLocales) {
      const auto s = split(locale, '-');
      if (p.empty() || s.empty() || p.front() != s.front()) continue;
      // A full match needs equal first and last parts and wins over an earlier partial one: with
      // "de-DE" and "en-US" supported, "en-GB,de-DE" notes "en-US" as partial, then returns
      // "de-DE".
      if (p.size() > 1 && s.size() > 1 && p.back() == s.back()) return locale;
      if (!firstPartial) firstPartial = &locale;
    }
  }
  return firstPartial ? *firstPartial : options_.fallbackLocale;
}

// The caller must hold mutex_ for as long as it uses the returned pointer.
const std::string* Translator::lookup(const std::string& locale, const std::string& ns,
                                      const std::string& key) const {
  const auto* cat = catalogueLocked(locale, ns);
  if (!cat) return nullptr;
  const auto it = cat->find(key);
  return it == cat->end() ? nullptr : &it->second;
}

std::string Translator::translate(const std::string& key, const std::string& ns,
                                  const TranslationArgs& args,
                                  const std::optional<std::string>& locale) const {
  std::string text;
  {
    std::shared_lock lock(mutex_);
    const std::string& loc = locale ? *locale : options_.defaultLocale;
    // Without a catalogue for this locale the result is "ns.key", and the fallback locale isn't
    // tried. It is tried only for a key missing from an existing catalogue; after that the key
    // itself is shown.
    if (!catalogueLocked(loc, ns)) return ns + "." + key;
    const std::string* found = lookup(loc, ns, key);
    if (!found) found = lookup(options_.fallbackLocale, ns, key);
    text = found ? *found : key;
  }
  return args.empty() ? text : interpolate(text, args);
}

std::string Translator::interpolate(const std::string& text, const TranslationArgs& args) {
  // Replaces the first occurrence of each name, with exactly one space inside the braces:
  // "{{path}}" stays as it is. Values already inserted are searched for the names that follow.
  std::string out = text;
  for (const auto& [name, value] : args) {
    const std::string placeholder = "{{ " + name + " }}";
    const auto pos = out.find(placeholder);
    if (pos != std::string::npos) out.replace(pos, placeholder.size(), value);
  }
  return out;
}

void Translator::addListener(LocaleChangeListener* listener) {
  std::unique_lock lock(mutex_);
  listeners_.push_back(listener);
}

void Translator::removeListener(LocaleChangeListener* listener) {
  std::unique_lock lock(mutex_);
  // Removes every entry of this listener; one added twice would be notified twice until then.
  std::erase(listeners_, listener);
}

std::size_t Translator::listenerCount() const {
  std::shared_lock lock(mutex_);
  return listeners_.size();
}

std::string Translator::currentLocale() const {
  std::shared_lock lock(mutex_);
  // setLocale overwrites defaultLocale, so this field is the current locale, and options() reports
  // the change too.
  return options_.defaultLocale;
}

std::vector<std::string> Translator::supportedLocales() const {
  std::shared_lock lock(mutex_);
  return options_.supportedLocales;
}

TranslatorOptions Translator::options() const {
  std::shared_lock lock(mutex_);
  return options_;
}

std::string Translator::detectedLocale() const {
  std::shared_lock lock(mutex_);
  return detectedLocale_;
}

// Leaves the current locale as it is and notifies no listener.
void Translator::setDetectedLocale(std::string locale) {
  std::unique_lock lock(mutex_);
  detectedLocale_ = std::move(locale);
}

bool Translator::hasCatalogue(const std::string& locale, const std::string& ns) const {
  std::shared_lock lock(mutex_);
  return catalogueLocked(locale, ns) != nullptr;
}

const std::unordered_map<std::string, std::string>* Translator::catalogue(const std::string& locale,
                                                                          const std::string& ns) const {
  std::shared_lock lock(mutex_);
  return catalogueLocked(locale, ns);
}

// Takes no lock itself, so that methods already holding mutex_ can call it.
const std::unordered_map<std::string, std::string>* Translator::catalogueLocked(
    const std::string& locale, const std::string& ns) const {
  const auto l = catalogue_.find(locale);
  if (l == catalogue_.end()) return nullptr;
  const auto n = l->second.find(ns);
  return n == l->second.end() ? nullptr : &n->second;
}

std::vector<std::string> Translator::namespaces(const std::string& locale) const {
  std::shared_lock lock(mutex_);
  std::vector<std::string> out;
  if (const auto l = catalogue_.find(locale); l != catalogue_.end()) {
    for (const auto& [ns, cat] : l->second) out.push_back(ns);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Inner and leading empty parts are kept, a trailing one is not: ",a," gives "" and "a", and an
// empty text gives no parts, which bestLocale checks for before calling front().
std::vector<std::string> split(const std::string& text, char delimiter) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto pos = text.find(delimiter, start);
    if (pos == std::string::npos) {
      out.push_back(text.substr(start));
      break;
    }
    out.push_back(text.substr(start, pos - start));
    start = pos + 1;
  }
  return out;
}

namespace {
std::mutex g_translatorMutex;
std::shared_ptr<Translator> g_translator;
}  // namespace

void setTranslator(std::shared_ptr<Translator> t) {
  std::lock_guard lock(g_translatorMutex);
  g_translator = std::move(t);
}

// Returns a shared owner, so a translator replaced by setTranslator lives on until calls using it
// are done.
std::shared_ptr<Translator> translator() {
  std::lock_guard lock(g_translatorMutex);
  return g_translator;
}

std::string tr(const std::string& key, const std::string& ns, const TranslationArgs& args) {
  const auto t = translator();
  // With no translator set, the text has the same "ns.key" form as for a missing catalogue.
  return t ? t->translate(key, ns, args) : ns + "." + key;
}

}  // namespace i18n
