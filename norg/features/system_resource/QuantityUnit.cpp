/*
 * Converts text such as "0.5 m/s" by way of a unit table. convertQuantity has tokenizeQuantity
 * split the text in one pass, with parseUnitName turning each unit's text into a table index, and
 * then multiplies the number by the factors unitFactor returns for those indexes. The table is
 * constant, and failures in the text are reported by a false return, not by an exception.
 */
#include "norg/features/system_resource/QuantityUnit.h"

#include <array>
#include <cctype>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

namespace norg::features::system_resource {

namespace {

// One unit's texts and its factor to the base unit as a fraction. A row's position is its id and
// must match QuantityUnit, because convertQuantity compares ids with Celsius and Fahrenheit.
struct UnitRow {
    std::string_view name;
    std::string_view alias;
    double numerator;
    double denominator;
};

// Indexed by unit id. Degree and pi use these shortened values on purpose:
// configurations written for the device convert to the same numbers.
constexpr std::array<UnitRow, 33> kUnits{{
    {"m", "", 1, 1},
    {"um", "", 1, 1000000},
    {"mm", "", 1, 1000},
    {"cm", "", 1, 100},
    {"dm", "", 1, 10},
    {"km", "", 1000, 1},
    {"mil", "", 254, 10000000},
    {"inch", "", 254, 10000},
    {"foot", "", 3048, 10000},
    {"mile", "", 1609344, 1000},
    {"rad", "", 1, 1},
    {"degree", "deg", 174532925, 10000000000.0},
    {"pi", "", 314159265359.0, 100000000000.0},
    {"kg", "", 1, 1},
    {"ug", "", 1, 1000000000},
    {"mg", "", 1, 1000000},
    {"g", "", 1, 1000},
    {"oz", "", 283495231, 10000000000.0},
    {"pound", "", 45359237, 100000000},
    {"s", "", 1, 1},
    {"us", "", 1, 1000000},
    {"ms", "", 1, 1000},
    {"minute", "", 60, 1},
    {"hour", "", 3600, 1},
    {"day", "", 86400, 1},
    {"amp", "", 1, 1},
    {"ua", "", 1, 1000000},
    {"ma", "", 1, 1000},
    {"kelvin", "", 1, 1},
    {"celsius", "", 1, 1},
    {"fahrenheit", "", 5, 9},
    {"mol", "", 1, 1},
    {"cd", "", 1, 1},
}};

// Character classes of the C locale; bytes outside ASCII belong to none.
bool isAlpha(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

enum class State { BeforeNumber, Integer, Fraction, BetweenUnits, InUnit };

}  // namespace

bool parseUnitName(const std::string& text, int& id) {
    if (text.empty()) return false;
    for (std::size_t i = 0; i < kUnits.size(); ++i) {
        // The whole text must match, so "mm" is never taken for "m" followed by something else.
        if (text == kUnits[i].name || (!kUnits[i].alias.empty() && text == kUnits[i].alias)) {
            id = static_cast<int>(i);
            return true;
        }
    }
    return false;
}

std::pair<double, double> unitFactor(int id) {
    if (id < 0 || id >= static_cast<int>(kUnits.size())) throw std::invalid_argument("invalid unit");
    return {kUnits[id].numerator, kUnits[id].denominator};
}

bool tokenizeQuantity(const std::string& text, std::string& number, std::vector<int>& numeratorUnits,
                      std::vector<int>& denominatorUnits) {
    State state = State::BeforeNumber;
    bool denominator = false;
    std::size_t start = 0;
    // Looks up the text from start up to end and files it on the current side of the bar. Empty
    // text is no unit, so "5 m/" and "5 m/ s" both fail: a unit must directly follow its
    // separator.
    auto appendUnit = [&](std::size_t end) {
        int id = 0;
        if (!parseUnitName(text.substr(start, end - start), id)) return false;
        (denominator ? denominatorUnits : numeratorUnits).push_back(id);
        return true;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        switch (state) {
        case State::BeforeNumber:
            if (isBlank(c)) break;
            if (isDigit(c) || c == '+' || c == '-') {
                start = i;
                state = State::Integer;
            } else if (c == '.') {
                start = i;
                state = State::Fraction;
            } else {
                return false;
            }
            break;
        case State::Integer:
        case State::Fraction:
            if (isDigit(c)) break;
            if (c == '.' && state == State::Integer) {
                state = State::Fraction;
                break;
            }
            // The first character that cannot belong to the number ends it and is then handled as
            // the start of the units, which is why "10cm" needs no blank. A second point, as in
            // "1.2.3", is refused there.
            number = text.substr(start, i - start);
            state = State::BetweenUnits;
            [[fallthrough]];
        case State::BetweenUnits:
            if (isBlank(c)) break;
            if (isAlpha(c)) {
                start = i;
            } else if (c == '/' || c == '*') {
                // The side holds until the next separator: in "1 kg/m s" both m and s go below the
                // bar, while in "1 m/s*kg" the kg goes above it again.
                denominator = c == '/';
                start = i + 1;
            } else {
                return false;
            }
            state = State::InUnit;
            break;
        case State::InUnit:
            // Exponents and powers are refused here: in "1e3" the e begins a unit and the 3 ends
            // the parse.
            if (isDigit(c)) return false;
            if (isBlank(c) || c == '/' || c == '*') {
                if (!appendUnit(i)) return false;
                state = State::BetweenUnits;
                if (c != '/' && c != '*') break;
                denominator = c == '/';
                start = i + 1;
                state = State::InUnit;
            }
            break;
        }
    }
    // The end of the text closes whatever is still open, a unit or the number. Blank or empty text
    // passes with number untouched, which convertQuantity turns into 0.
    if (state == State::InUnit) return appendUnit(text.size());
    if (state == State::Integer || state == State::Fraction) number = text.substr(start);
    return true;
}

bool convertQuantity(const std::string& text, float& value) {
    std::string number;
    std::vector<int> above;
    std::vector<int> below;
    if (!tokenizeQuantity(text, number, above, below)) return false;
    double parsed = 0;
    if (!number.empty()) {
        char* end = nullptr;
        parsed = std::strtod(number.c_str(), &end);
        // The tokenizer lets a lone sign or point through as a number; strtod does not consume it,
        // so it is refused here.
        if (end != number.c_str() + number.size()) return false;
    }
    // A temperature below the fraction bar would need an offset to mean anything.
    for (int id : below)
        if (id == static_cast<int>(QuantityUnit::Celsius) || id == static_cast<int>(QuantityUnit::Fahrenheit))
            return false;
    // Factors are gathered on both sides and divided once at the end. For "36 km/hour", 36 x 1000
    // stands over 3600, which gives 10 metres per second.
    double divisor = 1;
    for (int id : above) {
        const auto [num, den] = unitFactor(id);
        parsed *= num;
        divisor *= den;
    }
    for (int id : below) {
        const auto [num, den] = unitFactor(id);
        // A unit below the bar contributes its inverse, so its numerator and denominator change
        // places.
        parsed *= den;
        divisor *= num;
    }
    value = static_cast<float>(parsed / divisor);
    return true;
}

}  // namespace norg::features::system_resource
