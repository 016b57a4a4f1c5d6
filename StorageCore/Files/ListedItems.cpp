#include "StorageCore/Files/ListedItems.h"

#include <algorithm>
#include <type_traits>

namespace tw {

// Blocks grow and items move along by move: a copy would cost each string's reference count.
static_assert(std::is_nothrow_move_constructible_v<FileItem>);
static_assert(std::is_nothrow_move_assignable_v<FileItem>);

ListedItems::Block& ListedItems::lastWithRoom() {
    if (blocks_.empty() || qsizetype(blocks_.back().size()) == blockSize)
        blocks_.emplace_back();
    Block& block = blocks_.back();
    // The first block grows by doubling up to its full size, so that a small folder holds little
    // room; every later one takes its full size at once, so that the items of a large folder
    // never move to make room (moving a block's worth costs a page the time of its own items).
    if (block.size() == block.capacity())
        block.reserve(
            blocks_.size() > 1
                ? size_t(blockSize)
                : size_t(std::min(blockSize, std::max<qsizetype>(8, 2 * qsizetype(block.size())))));
    return block;
}

void ListedItems::append(FileItem item) {
    lastWithRoom().push_back(std::move(item));
    ++size_;
}

void ListedItems::insert(qsizetype index, FileItem item) {
    Q_ASSERT(index >= 0 && index <= size_);
    if (index == size_) {
        append(std::move(item));
        return;
    }
    lastWithRoom(); // room for the item that each full block hands on to the next
    // From the block of index on, each block takes the item carried in and hands its last one
    // to the next; the last block has room for it.
    FileItem carried = std::move(item);
    auto offset = std::ptrdiff_t(index % blockSize);
    for (size_t b = size_t(index / blockSize); b < blocks_.size(); ++b, offset = 0) {
        Block& block = blocks_[b];
        if (qsizetype(block.size()) < blockSize) {
            block.insert(block.begin() + offset, std::move(carried));
            break;
        }
        FileItem out = std::move(block.back());
        std::move_backward(block.begin() + offset, block.end() - 1, block.end());
        block[size_t(offset)] = std::move(carried);
        carried = std::move(out);
    }
    ++size_;
}

void ListedItems::removeAt(qsizetype index) {
    Q_ASSERT(index >= 0 && index < size_);
    auto offset = std::ptrdiff_t(index % blockSize);
    for (size_t b = size_t(index / blockSize); b < blocks_.size(); ++b, offset = 0) {
        Block& block = blocks_[b];
        std::move(block.begin() + offset + 1, block.end(), block.begin() + offset);
        // The next block's first item fills the end of this one.
        if (b + 1 < blocks_.size())
            block.back() = std::move(blocks_[b + 1].front());
        else
            block.pop_back();
    }
    --size_;
    if (blocks_.back().empty())
        blocks_.pop_back();
}

void ListedItems::truncate(qsizetype count) {
    if (count >= size_)
        return;
    count = std::max<qsizetype>(0, count);
    const size_t keptBlocks = size_t((count + blockSize - 1) / blockSize);
    blocks_.resize(keptBlocks);
    if (keptBlocks > 0)
        blocks_.back().resize(size_t(count - qsizetype(keptBlocks - 1) * blockSize));
    size_ = count;
}

void ListedItems::grow(qsizetype count) {
    for (qsizetype i = 0; i < count; ++i)
        append(FileItem());
}

void ListedItems::clear() {
    blocks_.clear();
    size_ = 0;
}

QList<FileItem> ListedItems::toList() const {
    QList<FileItem> list;
    list.reserve(size_);
    for (const Block& block : blocks_)
        list.append(QList<FileItem>(block.begin(), block.end()));
    return list;
}

bool operator==(const ListedItems& a, const ListedItems& b) {
    return a.blocks_ == b.blocks_;
}

bool operator==(const ListedItems& a, const QList<FileItem>& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

} // namespace tw
