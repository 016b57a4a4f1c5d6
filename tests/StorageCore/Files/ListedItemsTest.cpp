// The block storage of a listing's items: every index reads the item a plain list would hold
// after the same edits, across block edges, and growing leaves the held items where they are.
#include "StorageCore/Files/ListedItems.h"

#include "tests/StorageCore/Files/FileItems.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

using namespace tw;
using namespace tw::test;

namespace {

constexpr qsizetype kBlock = ListedItems::blockSize;

FileItem named(qsizetype n) {
    static const QUuid account = QUuid::createUuid();
    return fileItem(account, QString::number(n), QStringLiteral("item %1").arg(n));
}

void expectSame(const ListedItems& items, const QList<FileItem>& expected) {
    ASSERT_EQ(items.size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i)
        ASSERT_EQ(items[i].name, expected[i].name) << "at " << i;
    EXPECT_TRUE(items == expected);
    EXPECT_EQ(namesOf(items), namesOf(expected)) << "iteration reads the same order";
    EXPECT_EQ(items.toList(), expected);
}

} // namespace

TEST(ListedItems, EditsAtBlockEdgesKeepEveryIndexRight) {
    // Places that matter to blocks: the first item, both sides of an edge, the last item.
    struct Case {
        const char* what;
        qsizetype size;  // items held before the edit
        qsizetype index; // where the edit happens
    };
    const Case cases[] = {
        {"front of one block", 10, 0},
        {"front of a full block", kBlock, 0},
        {"last of a full block", kBlock, kBlock - 1},
        {"end of a full block", kBlock, kBlock},
        {"first of the second block", kBlock + 5, kBlock},
        {"last of the first of three", 2 * kBlock + 1, kBlock - 1},
        {"front of three full blocks", 3 * kBlock, 0},
        {"middle of three full blocks", 3 * kBlock, kBlock + kBlock / 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QList<FileItem> expected;
        ListedItems items;
        for (qsizetype n = 0; n < c.size; ++n) {
            expected.append(named(n));
            items.append(named(n));
        }
        expected.insert(c.index, named(-1));
        items.insert(c.index, named(-1));
        expectSame(items, expected);

        const qsizetype removeAt = std::min(c.index, expected.size() - 1);
        expected.removeAt(removeAt);
        items.removeAt(removeAt);
        expectSame(items, expected);
        expected.removeAt(0);
        items.removeAt(0);
        expectSame(items, expected);
        expected.removeLast();
        items.removeAt(items.size() - 1);
        expectSame(items, expected);
    }
}

TEST(ListedItems, AnyMixOfEditsReadsLikeAPlainList) {
    QRandomGenerator random(7);
    QList<FileItem> expected;
    ListedItems items;
    qsizetype next = 0;
    for (int step = 0; step < 10000; ++step) {
        const quint32 what = random.bounded(10);
        if (step % 500 == 499) {
            const auto cut = qsizetype(random.bounded(300));
            expected.resize(std::max<qsizetype>(0, expected.size() - cut));
            items.truncate(expected.size());
        } else if (what < 6 || expected.isEmpty()) {
            expected.append(named(next));
            items.append(named(next++));
        } else if (what < 8) {
            const auto at = qsizetype(random.bounded(int(expected.size()) + 1));
            expected.insert(at, named(next));
            items.insert(at, named(next++));
        } else {
            const auto at = qsizetype(random.bounded(int(expected.size())));
            expected.removeAt(at);
            items.removeAt(at);
        }
    }
    ASSERT_GT(expected.size(), 2 * kBlock) << "the mix reached several blocks";
    expectSame(items, expected);

    // Growing by default items and filling them from the back, as a merge does.
    const qsizetype before = items.size();
    items.grow(kBlock + 3);
    for (qsizetype i = items.size() - 1; i >= before; --i)
        items[i] = named(next + i);
    for (qsizetype i = before; i < items.size(); ++i)
        expected.append(named(next + i));
    expectSame(items, expected);
    items.clear();
    EXPECT_TRUE(items.isEmpty());
}

TEST(ListedItems, GrowingLeavesTheHeldItemsInPlace) {
    // A page appended to a large listing touches only the new items: those held before stay
    // at their addresses (nothing is moved into a larger list).
    ListedItems items;
    for (qsizetype n = 0; n < 5 * kBlock + 17; ++n)
        items.append(named(n));
    std::vector<const FileItem*> addresses;
    for (const FileItem& item : items)
        addresses.push_back(&item);
    for (qsizetype n = 0; n < 3 * kBlock; ++n)
        items.append(named(n));
    // The last block of the first load could have grown (it was not full): every full block
    // stays where it was.
    for (qsizetype i = 0; i < 5 * kBlock; ++i)
        ASSERT_EQ(&items[i], addresses[size_t(i)]) << "item " << i << " moved";
}
