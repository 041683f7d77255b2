/*
 * Tests two host helpers: one strips a trailing .local from the computer name, the other picks the
 * LAN IPv4 address. local_ip_from is driven by FakeNetwork, whose scripted probe and resolver
 * functions record each call. The tests therefore check both the chosen address and which sources
 * were consulted. The real route probe and resolver run only with loopback and numeric addresses.
 */
#include "core/host.h"

#include <map>

#include <gtest/gtest.h>

namespace kavrel {
namespace {

TEST(PcName, DropsOnlyATrailingLocalSuffix) {
  const std::pair<const char*, const char*> rows[] = {
      {"studio.local", "studio"},     {"Studio.LOCAL", "Studio"},
      {"Studio.LoCaL", "Studio"},     {".local", ""},
      {"my.localnet", "my.localnet"}, {"pc.local.lan", "pc.local.lan"},
      {"pclocal", "pclocal"},         {"local", "local"},
      {"Desk-PC", "Desk-PC"},         {"", ""},
      {"a.local.local", "a.local"},
  };
  // The match ignores case and needs the leading dot, and only one trailing ".local" goes, so
  // "local" and "pclocal" stay whole and "a.local.local" keeps one.
  for (const auto& [name, expected] : rows) EXPECT_EQ(strip_local_suffix(name), expected) << name;
}

// Scripted stand-ins for the probes and the resolver; they record what was asked.
struct FakeNetwork {
  std::map<std::string, std::optional<std::string>> probes;
  std::optional<std::string> resolved;
  std::vector<std::string> asked;
  bool resolver_called = false;

  // Both returned functions capture this, so the FakeNetwork must outlive the IpSources built from
  // it; a target with no scripted entry answers nullopt.
  IpSources sources() {
    return {[this](const std::string& target) {
              asked.push_back(target);
              return probes.count(target) ? probes.at(target) : std::nullopt;
            },
            [this] {
              resolver_called = true;
              return resolved;
            }};
  }
};

TEST(LanAddress, PrefersTheFirstNonLoopbackProbeThenTheHostNameThenLoopback) {
  struct Row {
    std::optional<std::string> first, second, resolved;
    std::string expected;
    bool resolver_used;
  };
  const Row rows[] = {
      {"192.168.1.5", "10.0.0.2", "192.168.1.99", "192.168.1.5", false},
      {std::nullopt, "10.0.0.2", "192.168.1.99", "10.0.0.2", false},
      {"127.0.0.1", "10.0.0.2", std::nullopt, "10.0.0.2", false},
      {"127.0.1.1", "127.0.0.1", "192.168.1.99", "192.168.1.99", true},
      {std::nullopt, std::nullopt, "192.168.1.99", "192.168.1.99", true},
      // The resolver's answer stands even when it is a loopback address.
      {std::nullopt, std::nullopt, "127.0.1.1", "127.0.1.1", true},
      {std::nullopt, std::nullopt, std::nullopt, "127.0.0.1", true},
  };
  for (const auto& row : rows) {
    FakeNetwork net;
    net.probes = {{PROBE_TARGETS[0], row.first}, {PROBE_TARGETS[1], row.second}};
    net.resolved = row.resolved;
    EXPECT_EQ(local_ip_from(PROBE_TARGETS, net.sources()), row.expected);
    EXPECT_EQ(net.asked.front(), PROBE_TARGETS[0]);
    EXPECT_EQ(net.resolver_called, row.resolver_used) << row.expected;
  }
}

TEST(LanAddress, ProbesAreTriedInOrder) {
  FakeNetwork net;
  // With no scripted probes every answer is nullopt, so every target is asked, in order, before
  // the fallback.
  EXPECT_EQ(local_ip_from(PROBE_TARGETS, net.sources()), "127.0.0.1");
  EXPECT_EQ(net.asked, PROBE_TARGETS);
}

// Only loopback targets: connecting a UDP socket sends nothing, and loopback keeps it local.
TEST(LanAddress, RouteProbeReportsTheSourceAddressWithoutResolvingNames) {
  const auto source = route_source("127.0.0.1");
  ASSERT_TRUE(source.has_value());
  EXPECT_EQ(*source, "127.0.0.1");
  // route_source takes only dotted numbers: a host name and an octet over 255 both give nullopt.
  EXPECT_EQ(route_source("localhost"), std::nullopt);
  EXPECT_EQ(route_source("127.0.0.256"), std::nullopt);

  const IpSources sources{[](const std::string& target) { return route_source(target); },
                          [] { return std::optional<std::string>("192.0.2.7"); }};
  // Both probes answer with loopback, so the resolver's address is chosen.
  EXPECT_EQ(local_ip_from({"127.0.0.1", "127.0.0.2"}, sources), "192.0.2.7");
}

TEST(LanAddress, ResolverAcceptsNumericAddresses) {
  EXPECT_EQ(resolve_ipv4("127.0.0.1"), "127.0.0.1");
}

}  // namespace
}  // namespace kavrel
