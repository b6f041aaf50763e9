/*
 * Runs a table of version pairs through is_newer_version, which decides whether an update is
 * offered. Each row names the running version, the published one and whether the second counts as
 * newer; equal versions do not.
 */
#include "custom_updater/custom_updater.hpp"

#include <gtest/gtest.h>

namespace {

using vyr::updater::is_newer_version;

struct VersionCase {
  const char* current;
  const char* latest;
  bool newer;
};

class VersionOrder : public ::testing::TestWithParam<VersionCase> {};

TEST_P(VersionOrder, LatestAgainstCurrent) {
  const auto& c = GetParam();
  // The pair is printed on failure, since the generated test names carry only an index.
  EXPECT_EQ(is_newer_version(c.current, c.latest), c.newer) << c.current << " -> " << c.latest;
}

INSTANTIATE_TEST_SUITE_P(
    Table, VersionOrder,
    ::testing::Values(
        // Plain releases.
        VersionCase{"0.2.71", "0.2.71", false}, VersionCase{"0.2.71", "0.2.72", true},
        VersionCase{"0.2.71", "0.2.70", false}, VersionCase{"0.2.71", "v0.2.72", true},
        VersionCase{"0.2.71", "0.10.0", true}, VersionCase{"1.0.0", "0.99.99", false},
        // Pre-releases rank below their release, numerically where numeric.
        VersionCase{"0.3.0", "0.3.0-rc.10", false}, VersionCase{"0.3.0-rc.1", "0.3.0", true},
        VersionCase{"0.3.0-rc.2", "0.3.0-rc.10", true}, VersionCase{"0.3.0-rc.10", "0.3.0-rc.2", false},
        VersionCase{"0.3.0-alpha", "0.3.0-alpha.1", true}, VersionCase{"0.3.0-alpha.1", "0.3.0-beta", true},
        VersionCase{"0.3.0-1", "0.3.0-alpha", true}, VersionCase{"0.2.71", "0.3.0-beta", true},
        VersionCase{"1.2.3", "1.2.3-rc1", false}, VersionCase{"1.2.3+build.5", "1.2.3+build.9", false},
        // Not semantic versions: the numbers between the dots.
        VersionCase{"0.2.71", "0.2.71.0", false}, VersionCase{"0.2.71", "0.2.71.1", true},
        VersionCase{"0.2.71", "latest", false}, VersionCase{"1.x.5", "1.6", true},
        VersionCase{"0.2.71", "0.2.71.4294967296", false}, VersionCase{"0.2.71", "0.2.4294967296", true},
        VersionCase{"", "0.0.1", true}, VersionCase{"0.2.71", "vv0.2.72", true}, VersionCase{"0.2.71", "V0.2.72", true},
        VersionCase{"3.0.0", "V1.2.3", false}));

}  // namespace
