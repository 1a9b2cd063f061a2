#include "mpi/shares.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "input/structure.h"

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

// What the chain passes on: the words the current point still takes
// (`fields` when the next line starts one), the points and lines so far,
// the next share whose start is to be found.
struct chainstate {
  std::uint64_t need = 0;
  std::uint64_t points = 0;
  std::uint64_t lines = 0;
  std::uint64_t next = 1;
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
  };
  if (end > begin) {
    scan.scan(bytes + begin, bytes + end, line);
    if (end == Z) scan.finish(bytes + end, line);
  }
  int longline = scan.longline() ? 1 : 0, anylong = 0;

  // The chain: the points of the range placed from the state the rank
  // before leaves.
  chainstate state{F, 0, 0, 1};
  if (rank > 0) {
    std::uint64_t v[4];
    MPI_Recv(v, 4, MPI_UINT64_T, rank - 1, tagplace, comm, MPI_STATUS_IGNORE);
    state = {v[0], v[1], v[2], v[3]};
  }
  // The shares that start in this range: (share, local line).
  std::vector<std::pair<std::uint64_t, std::uint64_t>> starts;
  for (std::size_t j = 0; j < words.size() && state.points < N; ++j) {
    while (state.need == F && state.next < std::uint64_t(R) &&
           sharestart(N, int(state.next), R) == state.points) {
      starts.emplace_back(state.next, j);
      ++state.next;
    }
    const std::uint64_t w = words[j];
    if (w >= state.need) {
      ++state.points;
      state.need = F;
    } else {
      state.need -= w;
    }
  }
  const std::uint64_t firstline = state.lines;
  state.lines += words.size();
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
