#pragma once

#include "StorageCore/Domain/FileModel.h"

#include <QList>

#include <iterator>
#include <vector>

namespace tw {

/// The items of a listing, by index, kept in blocks of at most blockSize items: every block
/// but the last is full, so an index finds its block by a division. Items in full blocks never
/// move to grow: only the first block grows (by doubling, so that a small folder holds little
/// room), every later block takes its full room when it is made, and a new block is added when
/// the last is full, so a listing of any size takes a page in the time the page's own items
/// take. An insert or removal in the middle moves only the items
/// after it, one block at a time.
class ListedItems {
public:
    static constexpr qsizetype blockSize = 1024;

    class const_iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = FileItem;
        using difference_type = qsizetype;
        using pointer = const FileItem*;
        using reference = const FileItem&;

        const_iterator() = default;
        const_iterator(const ListedItems* items, qsizetype index) : items_(items), index_(index) {}

        reference operator*() const { return (*items_)[index_]; }
        pointer operator->() const { return &(*items_)[index_]; }
        reference operator[](difference_type n) const { return (*items_)[index_ + n]; }
        const_iterator& operator++() { return ++index_, *this; }
        const_iterator operator++(int) { return {items_, index_++}; }
        const_iterator& operator--() { return --index_, *this; }
        const_iterator operator--(int) { return {items_, index_--}; }
        const_iterator& operator+=(difference_type n) { return index_ += n, *this; }
        const_iterator& operator-=(difference_type n) { return index_ -= n, *this; }
        friend const_iterator operator+(const_iterator i, difference_type n) { return i += n; }
        friend const_iterator operator+(difference_type n, const_iterator i) { return i += n; }
        friend const_iterator operator-(const_iterator i, difference_type n) { return i -= n; }
        friend difference_type operator-(const const_iterator& a, const const_iterator& b) {
            return a.index_ - b.index_;
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) {
            return a.index_ == b.index_;
        }
        friend auto operator<=>(const const_iterator& a, const const_iterator& b) {
            return a.index_ <=> b.index_;
        }

    private:
        const ListedItems* items_ = nullptr;
        qsizetype index_ = 0;
    };
    using value_type = FileItem;
    using size_type = qsizetype;

    ListedItems() = default;

    qsizetype size() const { return size_; }
    bool isEmpty() const { return size_ == 0; }
    bool empty() const { return size_ == 0; }

    const FileItem& operator[](qsizetype i) const {
        return blocks_[size_t(i / blockSize)][size_t(i % blockSize)];
    }
    FileItem& operator[](qsizetype i) {
        return blocks_[size_t(i / blockSize)][size_t(i % blockSize)];
    }
    const FileItem& at(qsizetype i) const { return (*this)[i]; }
    const FileItem& first() const { return (*this)[0]; }
    const FileItem& last() const { return (*this)[size_ - 1]; }

    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size_}; }
    const_iterator cbegin() const { return begin(); }
    const_iterator cend() const { return end(); }

    void append(FileItem item);
    /// Puts item at index (0 ≤ index ≤ size()); the items from index on move up by one.
    void insert(qsizetype index, FileItem item);
    /// Drops the item at index; the items after it move down by one.
    void removeAt(qsizetype index);
    /// Keeps the first count items.
    void truncate(qsizetype count);
    /// Adds count default items at the end (to be assigned: a merge from the back fills them).
    void grow(qsizetype count);
    void clear();

    /// The items in order (for callers that want a list of their own).
    QList<FileItem> toList() const;

    friend bool operator==(const ListedItems& a, const ListedItems& b);
    friend bool operator==(const ListedItems& a, const QList<FileItem>& b);

private:
    using Block = std::vector<FileItem>;
    /// The last block with room for one more item (a new one when all are full).
    Block& lastWithRoom();

    std::vector<Block> blocks_;
    qsizetype size_ = 0;
};

} // namespace tw
