#pragma once

// Feature operations that are one command each, written once as rows and
// expanded into the interface's pure virtual declaration, the implementation's
// override and its body. A row is
//   X(operation, (parameter types...), result type, client method)
// A parameter or result type with a comma of its own needs an alias.

#include "norg/command/CommandRow.h"
#include "norg/features/detail/FeatureCall.h"

// (A, B) -> "const A& a1, const B& a2".
#define NORG_FEATURE_PARAMS(...) NORG_CMD_CAT(NORG_FEATURE_PARAMS_, NORG_CMD_COUNT(__VA_ARGS__))(__VA_ARGS__)
#define NORG_FEATURE_PARAMS_0()
#define NORG_FEATURE_PARAMS_1(A) const A &a1
#define NORG_FEATURE_PARAMS_2(A, B) NORG_FEATURE_PARAMS_1(A), const B &a2
#define NORG_FEATURE_PARAMS_3(A, B, C) NORG_FEATURE_PARAMS_2(A, B), const C &a3
#define NORG_FEATURE_PARAMS_4(A, B, C, D) NORG_FEATURE_PARAMS_3(A, B, C), const D &a4
#define NORG_FEATURE_PARAMS_5(A, B, C, D, E) NORG_FEATURE_PARAMS_4(A, B, C, D), const E &a5

#define NORG_FEATURE_DECLARE(operation, params, R, method) virtual R operation(NORG_FEATURE_PARAMS params) = 0;
#define NORG_FEATURE_OVERRIDE(operation, params, R, method) R operation(NORG_FEATURE_PARAMS params) override;

// The body of one row in class Class: the client method with the operation's
// arguments, waited for with the standard wait.
#define NORG_FEATURE_FORWARD_BODY(Class, operation, params, R, method)                                          \
    R Class::operation(NORG_FEATURE_PARAMS params)                                                             \
    {                                                                                                          \
        return ::norg::features::detail::callFeatureWithin<R>(::norg::features::detail::FeatureWaits::standardMs, \
            _client, &::norg::features::detail::FeatureClient::method NORG_CMD_NAMES params);                   \
    }
