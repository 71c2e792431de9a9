#pragma once
// What the user must act on and would see nowhere else: the program's log
// has no sink. A setting of the environment that the program refuses, a
// state folder it cannot use, what a quit could not keep. Said on standard
// error, each once for the life of the process, as one line that begins
// "varnel: ".
#include <string_view>

namespace qz::varnelcore::tools::remote::platform {

// Says `text`, unless something was said under `key` before.
void tellUser(std::string_view key, std::string_view text);

// A setting refused: `NAME="value" <wrong>: <instead>.`, once per name and
// value. `wrong` says what is wrong with the value, `instead` what the
// program does in its place. Bytes of the value that a terminal would act
// on are written as \xNN.
void tellRefusedSetting(std::string_view name, std::string_view value, std::string_view wrong,
                        std::string_view instead);

}  // namespace qz::varnelcore::tools::remote::platform
