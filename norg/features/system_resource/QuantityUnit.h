#pragma once
// Numbers with units as the robot configuration writes them ("10cm",
// "30 deg", "0.5 m/s"), converted to base units: metre, radian, kilogram,
// second, ampere, kelvin, mole, candela. Temperatures convert as
// differences (no offset). Every routine is stateless.
#include <string>
#include <utility>
#include <vector>

namespace norg::features::system_resource {

// Unit ids 0-32, in the order of the unit table.
enum class QuantityUnit : int {
    Metre, Micrometre, Millimetre, Centimetre, Decimetre, Kilometre, Mil, Inch, Foot, Mile,
    Radian, Degree, Pi,
    Kilogram, Microgram, Milligram, Gram, Ounce, Pound,
    Second, Microsecond, Millisecond, Minute, Hour, Day,
    Ampere, Microampere, Milliampere,
    Kelvin, Celsius, Fahrenheit,
    Mole, Candela,
};

// True and the id when text is exactly one of the unit texts (case-sensitive).
bool parseUnitName(const std::string& text, int& id);

// (numerator, denominator) taking a value in the unit to its base unit;
// throws std::invalid_argument("invalid unit") for an id outside 0-32.
std::pair<double, double> unitFactor(int id);

// Splits text into the number's text and the unit ids above and below the
// fraction bar; the lists are appended to. False on any malformed text.
bool tokenizeQuantity(const std::string& text, std::string& number, std::vector<int>& numeratorUnits,
                      std::vector<int>& denominatorUnits);

// The value in base units; value is written only on success.
bool convertQuantity(const std::string& text, float& value);

}  // namespace norg::features::system_resource
