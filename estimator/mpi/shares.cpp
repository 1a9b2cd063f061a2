#include "mpi/shares.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "error.h"
#include "input/structure.h"
#include "output.h"
#include "signals.h"

namespace umbra::mpi {

namespace {

constexpr int tagplace = 9;

// The start of the range of rank r: just past the first line feed at or
// after byte floor(Z r / R) - 1 (so a range always starts a line), the end
// of the file when there is none.
std::uint64_t rangestart(const char* bytes, std::uint64_t Z, int r, int R) {
  if (r == 0) return 0;
  if (r >= R) return Z;
  const std::uint64_t cut = std::uint64_t((unsigned __int128)Z * unsigned(r) / unsigned(R));
  if (cut == 0) return 0;
  const void* feed = std::memchr(bytes + cut - 1, '\n', std::size_t(Z - (cut - 1)));
  return feed == nullptr ? Z : std::uint64_t(static_cast<const char*>(feed) - bytes) + 1;
}

// The reader's rule, a line at a time: the words the current point still
// takes (F when the next line starts one), the points and lines so far,
// the next share whose start is to be found. What the chain passes on.
struct placement {
  std::uint64_t need = 0;
  std::uint64_t points = 0;
  std::uint64_t lines = 0;
  std::uint64_t next = 1;

  // start(q) for every share q of N points over R ranks that begins with
  // the next line (several when shares are empty).
  template <class Start>
  void linestart(std::uint64_t F, std::size_t N, int R, Start&& start) {
    while (need == F && next < std::uint64_t(R) && sharestart(N, int(next), R) == points) {
      start(int(next));
      ++next;
    }
  }
  // A line of `words` words ends.
  void lineend(std::uint64_t F, std::uint64_t words) {
    ++lines;
    if (std::min(words, F) >= need) {
      ++points;
      need = F;
    } else {
      need -= words;
    }
  }
};

}  // namespace

sharebytes placeshares(int fd, std::size_t N, std::uint64_t fields, MPI_Comm comm) {
  int rank = 0, R = 1;
  MPI_Comm_rank(comm, &rank);
  MPI_Comm_size(comm, &R);
  sharebytes out;
  // The file, mapped; every rank must have it.
  struct stat st;
  std::uint64_t Z = 0;
  int usable = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::lseek(fd, 0, SEEK_CUR) == 0;
  if (usable) Z = std::uint64_t(st.st_size);
  const char* bytes = nullptr;
  void* map = MAP_FAILED;
  if (usable && Z > 0) {
    map = ::mmap(nullptr, std::size_t(Z), PROT_READ, MAP_PRIVATE, fd, 0);
    if (map == MAP_FAILED) usable = 0;
    else bytes = static_cast<const char*>(map);
  }
  // (Every rank must see the same file: its size agreed as well.)
  std::uint64_t sizes[2] = {Z, ~Z}, agreed[2];
  MPI_Allreduce(sizes, agreed, 2, MPI_UINT64_T, MPI_MAX, comm);
  if (agreed[0] != ~agreed[1]) usable = 0;
  int all = 0;
  MPI_Allreduce(&usable, &all, 1, MPI_INT, MPI_MIN, comm);
  struct unmap {
    void* map;
    std::uint64_t Z;
    ~unmap() {
      if (map != MAP_FAILED) ::munmap(map, std::size_t(Z));
    }
  } release{map, Z};
  if (all == 0) return out;

  const std::uint64_t F = fields == 0 ? 1 : fields;
  const std::uint64_t begin = rangestart(bytes, Z, rank, R);
  const std::uint64_t end = rangestart(bytes, Z, rank + 1, R);
  // The words of every line of the range (at most F: no point takes more).
  std::vector<std::uint32_t> words;
  linewords scan;
  const auto line = [&](std::uint64_t w, const char*) {
    words.push_back(std::uint32_t(std::min<std::uint64_t>(w, F)));
    return true;
  };
  if (end > begin) {
    scan.scan(bytes + begin, bytes + end, line);
    if (end == Z) scan.finish(bytes + end, line);
  }
  int longline = scan.longline() ? 1 : 0, anylong = 0;

  // The chain: the points of the range placed from the state the rank
  // before leaves.
  placement state{F, 0, 0, 1};
  if (rank > 0) {
    std::uint64_t v[4];
    MPI_Recv(v, 4, MPI_UINT64_T, rank - 1, tagplace, comm, MPI_STATUS_IGNORE);
    state = {v[0], v[1], v[2], v[3]};
  }
  // The shares that start in this range: (share, local line).
  std::vector<std::pair<std::uint64_t, std::uint64_t>> starts;
  const std::uint64_t firstline = state.lines;
  for (std::size_t j = 0; j < words.size() && state.points < N; ++j) {
    state.linestart(F, N, R, [&](int q) { starts.emplace_back(q, j); });
    state.lineend(F, words[j]);
  }
  if (rank + 1 < R) {
    const std::uint64_t v[4] = {state.need, state.points, state.lines, state.next};
    MPI_Send(v, 4, MPI_UINT64_T, rank + 1, tagplace, comm);
  }
  MPI_Allreduce(&longline, &anylong, 1, MPI_INT, MPI_MAX, comm);
  if (anylong != 0) return out;

  // The byte offsets of those lines' starts, and the table of every share's.
  std::vector<std::uint64_t> place(2 * std::size_t(R), 0), all2(2 * std::size_t(R), 0);
  {
    std::uint64_t at = begin, j = 0;
    for (const auto& [q, target] : starts) {
      while (j < target) {
        const void* feed = std::memchr(bytes + at, '\n', std::size_t(end - at));
        at = feed == nullptr ? end : std::uint64_t(static_cast<const char*>(feed) - bytes) + 1;
        ++j;
      }
      place[2 * q] = at + 1;  // (0: not found here)
      place[2 * q + 1] = firstline + target + 1;
    }
  }
  MPI_Allreduce(place.data(), all2.data(), int(2 * R), MPI_UINT64_T, MPI_MAX, comm);
  out.placed = true;
  if (rank == 0) {
    out.offset = 0;
    out.line = 1;
  } else if (all2[2 * std::size_t(rank)] != 0) {
    out.offset = all2[2 * std::size_t(rank)] - 1;
    out.line = std::int64_t(all2[2 * std::size_t(rank) + 1]);
  } else {
    out.offset = Z;
    out.line = 1;
  }
  return out;
}

}  // namespace umbra::mpi

namespace umbra::mpi {

namespace {

constexpr int tagbytes = 11;

}  // namespace

std::size_t readblock(int fd, char* to, std::size_t size, int& error) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd, to + got, size - got);
    if (n > 0) {
      got += std::size_t(n);
      continue;
    }
    if (n < 0 && errno == EINTR && !stoprequested()) continue;
    if (n < 0 && errno != EINTR) error = errno;
    break;
  }
  return got;
}

sharebytes routeshares(std::size_t N, std::uint64_t fields, MPI_Comm comm, int& fd,
                       int source) {
  int rank = 0, R = 1;
  MPI_Comm_rank(comm, &rank);
  MPI_Comm_size(comm, &R);
  fd = ::memfd_create("umbra-share", MFD_CLOEXEC);
  int failed = fd < 0 ? errno : 0;
  // facts: the line of every share's first byte, then rank 0's errors (of
  // keeping bytes, of reading) and whether a line was too long to place.
  std::vector<std::uint64_t> facts(std::size_t(R) + 3, 1);
  facts[std::size_t(R)] = 0;
  facts[std::size_t(R) + 1] = 0;
  facts[std::size_t(R) + 2] = 0;
  if (rank == 0) {
    const std::uint64_t F = fields == 0 ? 1 : fields;
    constexpr std::size_t blocksize = std::size_t(1) << 20;
    std::vector<char> block(blocksize);
    linewords scan;
    placement state{F, 0, 0, 1};
    int to = 0;  // the rank the bytes go to
    std::size_t from = 0;  // the block's first byte not yet sent
    int readerror = 0;
    bool ended = false;    // the N-th point is placed
    std::size_t after = 0; // where its line ends in the block
    bool field = false;    // and a byte not white space follows it
    const auto send = [&](const char* p, std::size_t n) {
      if (n == 0) return;
      if (to == 0) {
        if (failed == 0) failed = writeall(fd, p, n);
      } else {
        MPI_Send(p, int(n), MPI_CHAR, to, tagbytes, comm);
      }
    };
    // The shares that start where the next line does.
    const auto starts = [&](std::size_t at) {
      state.linestart(F, N, R, [&](int q) {
        send(block.data() + from, at - from);
        from = at;
        to = q;
        facts[std::size_t(to)] = state.lines + 1;
      });
    };
    const char* base = block.data();
    const auto line = [&](std::uint64_t w, const char* end) {
      if (ended) return true;
      state.lineend(F, w);
      if (state.points == N) {
        ended = true;
        after = std::size_t(end - base);
        return false;
      }
      starts(std::size_t(end - base));
      return true;
    };
    starts(0);
    while (!field) {
      const std::size_t size = readblock(source, block.data(), blocksize, readerror);
      if (size == 0) break;
      from = 0;
      after = 0;
      if (!ended) {
        scan.scan(block.data(), block.data() + size, line);
        if (scan.longline()) facts[std::size_t(R) + 2] = 1;
      }
      if (ended) {
        // After the N-th point: up to the first byte that is not white space.
        for (std::size_t k = after; k < size && !field; ++k) field = !iswhite(block[k]);
      }
      send(block.data() + from, size - from);
      if (readerror != 0 || stoprequested()) break;
    }
    facts[std::size_t(R)] = std::uint64_t(failed);
    facts[std::size_t(R) + 1] = std::uint64_t(readerror);
    for (int r = 1; r < R; ++r) MPI_Send(nullptr, 0, MPI_CHAR, r, tagbytes, comm);
  } else {
    std::vector<char> block;
    for (;;) {
      MPI_Status status;
      MPI_Probe(0, tagbytes, comm, &status);
      int count = 0;
      MPI_Get_count(&status, MPI_CHAR, &count);
      block.resize(std::size_t(count) + 1);
      MPI_Recv(block.data(), count, MPI_CHAR, 0, tagbytes, comm, MPI_STATUS_IGNORE);
      if (count == 0) break;
      if (failed == 0) failed = writeall(fd, block.data(), std::size_t(count));
    }
  }
  MPI_Bcast(facts.data(), int(facts.size()), MPI_UINT64_T, 0, comm);
  int any = 0;
  MPI_Allreduce(&failed, &any, 1, MPI_INT, MPI_MAX, comm);
  if (any == 0 && facts[std::size_t(R)] != 0) any = int(facts[std::size_t(R)]);
  const auto give = [&](const std::string& message) {
    if (fd >= 0) ::close(fd);
    fd = -1;
    throw error(message);
  };
  if (any != 0) give(std::string("cannot hold the data in memory: ") + std::strerror(any));
  if (facts[std::size_t(R) + 1] != 0)
    give(std::string("could not read standard input: ") +
         std::strerror(int(facts[std::size_t(R) + 1])));
  if (facts[std::size_t(R) + 2] != 0)
    give("standard input holds a line longer than 2147483647 bytes: give umbra-mpi the "
         "data with --input FILE");
  sharebytes out;
  out.placed = true;
  out.offset = 0;
  out.line = rank == 0 ? 1 : std::int64_t(facts[std::size_t(rank)]);
  return out;
}

}  // namespace umbra::mpi
