/*
 * Counts records per barcode code in a hash table and turns the table into sorted rows of text at
 * the end. Each add() raises the count of a slot or claims an empty one, and grow() makes room
 * when the table gets crowded. write() packs the used slots at the front, swaps their codes for
 * sort keys and decodes each row's barcode back from its key.
 */
#include "formats/cell_list.h"

#include <algorithm>

#include "demux/atomic_output.h"
#include "demux/barcode_codec.h"
#include "demux/gzip_text_file.h"
#include "formats/cell_barcode.h"

namespace {

constexpr size_t kInitialSlots = 1024;

// The mask picks a slot because the table starts at 1024 slots and only doubles, so its size stays
// a power of two.
size_t slotOf(uint32_t code, size_t mask) {
  // Fibonacci hashing: the high bits of the product spread neighbouring codes.
  return static_cast<size_t>((static_cast<uint64_t>(code) * 0x9E3779B97F4A7C15ull) >> 32) & mask;
}


}  // namespace

CellList::CellList(size_t barcodeLength, uint32_t divisor)
    : barcodeLength_(barcodeLength), divisor_(divisor == 0 ? 1 : divisor), slots_(kInitialSlots, Slot{0, 0, 0}) {}

// The position comes from a code's first record; later calls only raise the count. Code 0 would
// match an empty slot and never become a cell.
void CellList::add(uint32_t code, uint32_t packedPosition) {
  const size_t mask = slots_.size() - 1;
  for (size_t i = slotOf(code, mask);; i = (i + 1) & mask) {
    Slot& slot = slots_[i];
    if (slot.code == code) {
      ++slot.reads;
      return;
    }
    if (slot.code == 0) {
      slot = Slot{code, packedPosition, 1};
      // Probing stops only at an empty slot, so some must remain: with 1024 slots the 769th cell
      // gives 3076 > 3072 and doubles the table.
      if (++used_ * 4 > slots_.size() * 3) grow();
      return;
    }
  }
}

void CellList::grow() {
  std::vector<Slot> bigger(2 * slots_.size(), Slot{0, 0, 0});
  const size_t mask = bigger.size() - 1;
  for (const Slot& slot : slots_) {
    if (slot.code == 0) continue;
    size_t i = slotOf(slot.code, mask);
    while (bigger[i].code != 0) i = (i + 1) & mask;
    bigger[i] = slot;
  }
  slots_.swap(bigger);
}

void CellList::write(const std::string& path) {
  AtomicOutput file("barcodes file", path.c_str());
  write(file);
}

void CellList::write(AtomicOutput& file) {
  // The cells to the front, each code replaced by its sort key, in order.
  const auto end = std::remove_if(slots_.begin(), slots_.end(), [](const Slot& s) { return s.code == 0; });
  for (auto it = slots_.begin(); it != end; ++it) it->code = barcodeSortKey(it->code, barcodeLength_);
  std::sort(slots_.begin(), end, [](const Slot& a, const Slot& b) { return a.code < b.code; });

  GzipTextFile out(file);
  out.text("barcode\tx\ty\treads\n");
  for (auto it = slots_.begin(); it != end; ++it) {
    out.text(cellBarcode(codeOfSortKey(it->code, barcodeLength_), barcodeLength_)).character('\t');
    out.number(packedX(it->position) / divisor_).character('\t');
    out.number(packedY(it->position) / divisor_).character('\t');
    out.number(it->reads).character('\n');
  }
  out.finish();
}
