// The state an earlier version left in a settings folder, written for the tests by the
// independent oracle tests/oracles/legacy_state.py (its usage lists the description's members).
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "platform/command.h"

namespace compat_tests {

inline void write_legacy_state(const std::string& folder, const nlohmann::json& description) {
  const platform::CommandResult result = platform::run_command(
      {"/usr/bin/python3", std::string(BRENVIK_SOURCE_DIR) + "/tests/oracles/legacy_state.py",
       folder},
      description.dump());
  ASSERT_EQ(result.status, 0) << result.error;
}

}  // namespace compat_tests
