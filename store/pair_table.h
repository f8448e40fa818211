// A table with one entry per ordered pair of bytes, held as 256 rows that are
// allocated on first write, so a table over a few letters costs a few KiB
// instead of 65,536 entries touched up front.
#pragma once

#include <array>
#include <cstddef>
#include <memory>

namespace quorlith {

template <typename Value>
class PairTable {
 public:
  explicit PairTable(Value absent) : absent_(absent) {}

  // Returns the entry of (left, right), or the absent value if it was never set.
  Value get(unsigned char left, unsigned char right) const {
    const Row* row = rows_[left].get();
    return row == nullptr ? absent_ : (*row)[right];
  }

  // Returns the entry of (left, right) for writing, allocating its row if need be.
  Value& at(unsigned char left, unsigned char right) {
    std::unique_ptr<Row>& row = rows_[left];
    if (row == nullptr) {
      row = std::make_unique<Row>();
      row->fill(absent_);
    }
    return (*row)[right];
  }

 private:
  using Row = std::array<Value, 256>;
  std::array<std::unique_ptr<Row>, 256> rows_;
  Value absent_;
};

}  // namespace quorlith
