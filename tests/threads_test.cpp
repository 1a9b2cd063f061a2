// The team of threads and the passes built on it: every call made once,
// exceptions carried back, the background job, blocks handed over in order,
// and every parallel pass equal bit for bit to the serial one at every team
// size.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <vector>

#include "estimate/passes.h"
#include "estimate/workers.h"
#include "runstate.h"

namespace umbra {
namespace {

const unsigned teamsizes[] = {1, 2, 3, 8, 64};

TEST(Workers, EveryCallOnceAtEverySize) {
  for (unsigned size : teamsizes) {
    workers team;
    team.start(size);
    EXPECT_EQ(team.size(), size);
    for (std::size_t count : {0u, 1u, 2u, 7u, 1000u}) {
      std::vector<std::atomic<int>> calls(count);
      team.run(count, [&](std::size_t k) { calls[k].fetch_add(1); });
      for (std::size_t k = 0; k < count; ++k)
        ASSERT_EQ(calls[k].load(), 1) << size << " " << count << " " << k;
    }
  }
}

TEST(Workers, AnExceptionComesBackAndTheTeamGoesOn) {
  workers team;
  team.start(4);
  EXPECT_THROW(team.run(100,
                        [](std::size_t k) {
                          if (k == 37) throw std::runtime_error("37");
                        }),
               std::runtime_error);
  std::atomic<int> sum{0};
  team.run(10, [&](std::size_t k) { sum += int(k); });
  EXPECT_EQ(sum.load(), 45);
}

TEST(Workers, LaterCallsMayWaitForEarlierOnes) {
  // Call 0 produces, the others wait for it: no deadlock at any size.
  for (unsigned size : teamsizes) {
    workers team;
    team.start(size);
    std::atomic<int> made{0};
    std::atomic<int> seen{0};
    team.run(size + 2, [&](std::size_t k) {
      if (k == 0) {
        made.store(1);
        return;
      }
      while (made.load() == 0) {
      }
      seen.fetch_add(1);
    });
    EXPECT_EQ(seen.load(), int(size) + 1);
  }
}

TEST(Workers, BackgroundJobBesideRuns) {
  workers team;
  team.start(3);
  std::atomic<bool> release{false};
  std::atomic<int> done{0};
  auto job = [&] {
    while (!release.load()) {
    }
    done.store(1);
  };
  ASSERT_TRUE(team.launch(job));
  EXPECT_TRUE(team.busy());
  EXPECT_EQ(team.available(), 2u);
  EXPECT_FALSE(team.launch(job));  // one at a time
  std::atomic<int> calls{0};
  team.run(50, [&](std::size_t) { calls.fetch_add(1); });
  EXPECT_EQ(calls.load(), 50);
  release.store(true);
  team.join();
  EXPECT_EQ(done.load(), 1);
  EXPECT_FALSE(team.busy());
  EXPECT_EQ(team.available(), 3u);

  auto failing = [] { throw std::runtime_error("background"); };
  ASSERT_TRUE(team.launch(failing));
  EXPECT_THROW(team.join(), std::runtime_error);

  workers one;
  one.start(1);
  EXPECT_FALSE(one.launch(job));
}

TEST(Workers, MovedTeamStillRuns) {
  workers a;
  a.start(4);
  workers b = std::move(a);
  std::atomic<int> calls{0};
  b.run(20, [&](std::size_t) { calls.fetch_add(1); });
  EXPECT_EQ(calls.load(), 20);
  b.start(2);  // restarted with another size
  EXPECT_EQ(b.size(), 2u);
  b.run(20, [&](std::size_t) { calls.fetch_add(1); });
  EXPECT_EQ(calls.load(), 40);
}

TEST(Workers, RunInsideAJobRunsInline) {
  workers team;
  team.start(4);
  std::atomic<int> calls{0};
  team.run(8, [&](std::size_t) {
    EXPECT_TRUE(workers::injob());
    team.run(3, [&](std::size_t) { calls.fetch_add(1); });
  });
  EXPECT_EQ(calls.load(), 24);
  EXPECT_FALSE(workers::injob());
}

TEST(Passes, BlocksAreOrderedAndSlotsNotShared) {
  for (unsigned size : teamsizes) {
    workers team;
    team.start(size);
    const std::size_t n = 10007, block = 13;
    std::vector<int> owner(passes::inflight, -1);
    std::vector<std::size_t> order;
    std::atomic<bool> clash{false};
    forblocks(
        team, n, block,
        [&](std::size_t begin, std::size_t, std::size_t slot) {
          // A slot is taken only after the ordered call of its last user.
          if (owner[slot] != -1) clash.store(true);
          owner[slot] = int(begin / block);
        },
        [&](std::size_t begin, std::size_t end, std::size_t slot) {
          EXPECT_EQ(owner[slot], int(begin / block));
          owner[slot] = -1;
          order.push_back(begin);
          EXPECT_EQ(end, std::min(n, begin + block));
        });
    EXPECT_FALSE(clash.load()) << size;
    ASSERT_EQ(order.size(), (n + block - 1) / block);
    for (std::size_t b = 0; b < order.size(); ++b) EXPECT_EQ(order[b], b * block);
  }
}

TEST(Passes, OrderedSumReductionAndFirstIndexAtEverySize) {
  const std::size_t n = 100003;
  std::vector<double> x(n), scratch(n);
  std::mt19937_64 random(3);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (double& v : x) v = u(random) * std::exp(40 * u(random));
  double serial = 0.0;
  for (double v : x) serial = serial + std::log(std::fabs(v));
  for (unsigned size : teamsizes) {
    workers team;
    team.start(size);
    const double sum = orderedsum(team, n, scratch.data(), [&](std::size_t t) {
      return std::log(std::fabs(x[t]));
    });
    EXPECT_EQ(sum, serial) << size;
    // Chunk sums combined in chunk order: the same at every size.
    const double chunked = reduce(
        team, n, 1000, 0.0,
        [&](std::size_t b, std::size_t e) {
          double a = 0.0;
          for (std::size_t t = b; t < e; ++t) a += x[t];
          return a;
        },
        [](double acc, double part) { return acc + part; });
    double expect = 0.0;
    for (std::size_t b = 0; b < n; b += 1000) {
      double a = 0.0;
      for (std::size_t t = b; t < std::min(n, b + 1000); ++t) a += x[t];
      expect += a;
    }
    EXPECT_EQ(chunked, expect) << size;
    for (std::size_t target : {std::size_t(0), std::size_t(4095), std::size_t(4096),
                               std::size_t(77777), n - 1, n}) {
      const std::size_t found = firstindex(
          team, n, [&](std::size_t t) { return t >= target && x[t] != 2.0; });
      EXPECT_EQ(found, target) << size;
    }
  }
}

// A matrix of factors spread over many decades, so that any change of the
// order of a sum changes bits.
void fill(runstate& s, std::int32_t N, std::int32_t L) {
  s.N = N;
  s.L = L;
  allocate(s);
  std::mt19937_64 random(std::uint64_t(N) * 31 + std::uint64_t(L));
  std::uniform_real_distribution<double> u(0.0, 1.0);
  for (std::size_t k = 0; k < s.c.size(); ++k) s.c[k] = std::exp(-60 * u(random));
  for (std::size_t i = 0; i < s.windows(); ++i) {
    s.n[i] = double(1 + i % 7);
    s.f[i] = std::exp(10 * u(random));
    s.nf[i] = s.n[i] * s.f[i];
  }
  for (std::size_t t = 0; t < s.rows(); ++t) s.p[t] = u(random);
}

TEST(Passes, RowAndColumnSumsEqualTheSerialOnesBitForBit) {
  const std::vector<std::pair<std::int32_t, std::int32_t>> shapes = {
      {3, 5}, {5000, 7}, {20011, 40}, {3001, 400}, {100003, 4}, {40, 3000}};
  for (auto [N, L] : shapes) {
    runstate s;
    fill(s, N, L);
    std::vector<double> P(s.rows()), Pserial(s.rows());
    forrowsums(s, [&](std::size_t t, double v) { Pserial[t] = v; });
    double Ptserial = 0.0;
    for (double v : Pserial) Ptserial = Ptserial + v;
    forcolumnsums(s, [&](std::size_t t) { return s.p[t]; });
    const std::vector<double> Fserial(s.F.data(), s.F.data() + s.windows());
    for (unsigned size : teamsizes) {
      s.team.start(size);
      double Pt = 0.0;
      parallelrowsums(
          s, [&](std::size_t t, double v) { P[t] = v; },
          [&](std::size_t b, std::size_t e) {
            for (std::size_t t = b; t < e; ++t) Pt = Pt + P[t];
          });
      EXPECT_EQ(P, Pserial) << N << "x" << L << " size " << size;
      EXPECT_EQ(Pt, Ptserial) << N << "x" << L << " size " << size;
      s.F.fill(-1.0);
      columnsums(s);
      EXPECT_EQ(std::vector<double>(s.F.data(), s.F.data() + s.windows()), Fserial)
          << N << "x" << L << " size " << size;
    }
  }
}

}  // namespace
}  // namespace umbra
