// The --tag-sums file: for the estimate and for every posterior sample, the
// block's normalised weights summed over the data points of every tag, the
// numbers a profile over the tags is made of, in a file the size of the
// answer (one line per tag and block) instead of the result table's N rows
// per block.
//
//   S_k(tag) = sum over t with T[t] = tag of p_k[t],
//
// p_k[t] the weight of data point t in result block k as the table row
// writes it (six significant digits) and a reader takes it back (readback,
// format.h), so that a profile made from the sums is the one made from the
// table of the same run, to the bit. Order: every tag's sum starts from 0.0 and adds its points'
// weights in data-point order (t ascending), one addition after another, on
// the thread that writes the block's rows in order, so that the sums are
// the same at every thread count and do not depend on the other tags.
//
// Format: two "#" lines, what the numbers are and the column names
// ("# sample tag sum"), then for every result block, in the order of the
// blocks, one line per tag that the data points hold (every such tag, also
// one whose sum is 0), tags ascending: the sample index k (0 for the
// estimate, r + 1 for posterior sample r, after --sample-offset), the tag
// and S_k(tag), separated by one blank; k and the tag in plain decimal,
// S_k(tag) in the shortest text that reads back as the sum (formatexact).
//
// The file is a linefile (linefile.h): created when the run starts, each
// block's lines written out when the block ends.
//
// Memory: with tags that span a range R = max - min + 1 of at most
// 2N + 4096 values (the bins of umbra-prep), one sum and one flag per value
// of the range; otherwise the distinct tags, sorted, and one 32-bit slot
// per data point.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "output/linefile.h"

namespace umbra {

class tagsumwriter {
 public:
  // Creates or truncates the file at path and writes the header lines; an
  // error names the file and the reason.
  void open(const std::string& path);
  bool isopen() const noexcept { return file_.isopen(); }
  // Sums without a file: settags, clear and add work as with one, write
  // writes nothing (a rank of umbra-mpi that passes its sums on to the
  // rank that writes them).
  void keep() noexcept { kept_ = true; }
  // The running sums, one per slot (a tag of the data), in tag order.
  double* sums() noexcept { return sum_.data(); }
  std::size_t slots() const noexcept { return sum_.size(); }

  // The tags of the N data points, after they are read; T must stay as it
  // is for the rest of the run.
  void settags(const std::int32_t* T, std::size_t N);
  // The same for N points that are a share of the data (a rank of
  // umbra-mpi): tags holds the distinct tags of the whole data, ascending,
  // those of T among them; the sums are the whole data's tags'.
  void settags(const std::int32_t* T, std::size_t N, std::vector<std::int32_t> tags);

  // One block: clear(), then add() for consecutive ranges [begin, end) of
  // data points in ascending order, v[t - begin] the read-back weight of
  // point t, then write(k). Each does nothing when no file is open.
  void clear() noexcept;
  void add(const double* v, std::size_t begin, std::size_t end) noexcept;
  void write(std::int64_t k);

  void close() { file_.close(); }

 private:
  bool active() const noexcept { return kept_ || file_.isopen(); }

  linefile file_;
  bool kept_ = false;
  const std::int32_t* T_ = nullptr;
  std::int64_t base_ = 0;            // the smallest tag (range form)
  bool range_ = true;                // sums by tag - base_, else by slot_
  std::vector<std::int32_t> slot_;   // slot of every data point (else)
  std::vector<std::int32_t> tags_;   // tag of every slot (else)
  std::vector<char> present_;        // a data point has tag base_ + v (range)
  std::vector<double> sum_;          // by slot
};

}  // namespace umbra
