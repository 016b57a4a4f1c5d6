/*
 * Tests how UploadRouter::suggest picks an upload target for a local file and reports why. A
 * matching enabled rule whose account is listed and connected comes first, then upload history,
 * then the storage with most space, and otherwise no target with noStorageFits. The helpers build
 * a small PDF, drive and telegram candidates, rules that target a named folder, and account-root
 * targets that history and most-space results are compared against.
 */
#include "StorageCore/Transfers/UploadRouter.h"

#include <gtest/gtest.h>

using namespace tw;
using Match = UploadRule::Match;
using Reason = UploadSuggestion::Reason;

namespace {

// Random account ids shared by every test; they are made once per process.
const QUuid A = QUuid::createUuid(), B = QUuid::createUuid(), X = QUuid::createUuid(),
            Y = QUuid::createUuid(), T = QUuid::createUuid();

// The default of 5 bytes fits every candidate below that has 7 or 10 free bytes.
LocalFile pdfOfSize(qint64 size = 5) {
    return LocalFile{QUrl::fromLocalFile("/tmp/r.pdf"), "r.pdf", size, "application/pdf"};
}

UploadCandidate drive(const QUuid& id, std::optional<qint64> free = std::nullopt,
                      bool connected = true) {
    // The fourth field stays empty here; the last is true for drives and false for telegram
    // candidates.
    return UploadCandidate{id, connected, free, std::nullopt, true};
}
UploadCandidate telegram(const QUuid& id) {
    // NothingFits shows that this 2,000,000,000 caps the file size: a 3,000,000,000-byte file gets
    // no target.
    return UploadCandidate{id, true, std::nullopt, 2'000'000'000, false};
}
UploadRule rule(const Match& match, const QUuid& account, bool enabled = true) {
    return UploadRule{QUuid::createUuid(), match, UploadTarget{account, "folder", {"F"}}, enabled};
}
UploadTarget root(const QUuid& id) {
    return UploadTarget{id, std::nullopt, {}};
}

} // namespace

TEST(UploadRouter, ExtensionRulesWinOverCategoryRulesThenUserOrder) {
    const UploadRule byCategory = rule(Match::category(FileCategory::documents), A);
    const UploadRule byExtension = rule(Match::fileExtension("pdf"), B);
    auto s =
        UploadRouter::suggest(pdfOfSize(), {byCategory, byExtension}, {}, {drive(A), drive(B)});
    EXPECT_EQ(s.reason, Reason::fromRule(byExtension));
    EXPECT_EQ(s.target, byExtension.target);

    const UploadRule first = rule(Match::fileExtension("pdf"), A);
    // "PDF" also matches r.pdf, so both rules apply and the first in the list wins.
    const UploadRule second = rule(Match::fileExtension("PDF"), B);
    s = UploadRouter::suggest(pdfOfSize(), {first, second}, {}, {drive(A), drive(B)});
    EXPECT_EQ(s.reason, Reason::fromRule(first));
}

TEST(UploadRouter, RulesThatCannotApplyArePassedOver) {
    UploadHistory history;
    // Stored under the file's extension with count 3, which Reason::usual reports back.
    history.byKey.insert("ext:pdf", {{UploadTarget{B, "h", {"H"}}, 3}});
    const QList<UploadCandidate> storages{drive(A, std::nullopt, /*connected*/ false), drive(B)};
    const struct {
        const char* what;
        QList<UploadRule> rules;
    } cases[] = {
        {"account needs sign-in", {rule(Match::fileExtension("pdf"), A)}},
        {"disabled", {rule(Match::fileExtension("pdf"), B, false)}},
        {"account removed", {rule(Match::fileExtension("pdf"), QUuid::createUuid())}},
        {"other files", {rule(Match::fileExtension("zip"), B)}},
    };
    // Each case's single rule cannot apply, so the result falls through to B's history entry.
    for (const auto& c : cases) {
        const auto s = UploadRouter::suggest(pdfOfSize(), c.rules, history, storages);
        EXPECT_EQ(s.reason, Reason::usual(3)) << c.what;
        EXPECT_EQ(s.target, (UploadTarget{B, "h", {"H"}})) << c.what;
    }
}

TEST(UploadRouter, HistoryPrefersExtensionEntriesThenCountThenFirstRecorded) {
    UploadHistory history;
    history.byKey.insert("ext:pdf", {{root(A), 1}});
    history.byKey.insert("type:documents", {{root(B), 5}});
    auto s = UploadRouter::suggest(pdfOfSize(), {}, history, {drive(A), drive(B)});
    EXPECT_EQ(s, (UploadSuggestion{root(A), Reason::usual(1)}));

    // With both entries at count 2, A wins because it was recorded first, even though B is listed
    // first among the storages.
    history.byKey.insert("ext:pdf", {{root(A), 2}, {root(B), 2}});
    s = UploadRouter::suggest(pdfOfSize(), {}, history, {drive(B), drive(A)});
    EXPECT_EQ(s.target, root(A));

    // An entry whose account cannot take the file is skipped.
    s = UploadRouter::suggest(pdfOfSize(), {}, history, {drive(B)});
    // Only B is listed, so A's entry is skipped and B's count of 2 is reported.
    EXPECT_EQ(s, (UploadSuggestion{root(B), Reason::usual(2)}));
}

TEST(UploadRouter, MostSpacePrefersQuotaThenFreeBytesThenListOrder) {
    const QList<UploadCandidate> storages{drive(X, 10), drive(Y), telegram(T)};
    EXPECT_EQ(UploadRouter::suggest(pdfOfSize(5), {}, {}, storages),
              (UploadSuggestion{root(X), Reason::mostSpace()}));
    // A 20-byte file exceeds X's 10 free bytes, so Y, whose free space is unknown, is chosen.
    EXPECT_EQ(UploadRouter::suggest(pdfOfSize(20), {}, {}, storages).target, root(Y));
    EXPECT_EQ(UploadRouter::suggest(pdfOfSize(20), {}, {}, {telegram(T), drive(X, 10)}).target,
              root(T));
    // Both have 7 free bytes, so the tie goes to list order.
    EXPECT_EQ(UploadRouter::suggest(pdfOfSize(1), {}, {}, {drive(X, 7), drive(Y, 7)}).target,
              root(X));
    // X's known free space beats Y's unknown free space even though Y is listed first.
    EXPECT_EQ(UploadRouter::suggest(pdfOfSize(1), {}, {}, {drive(Y), drive(X, 7)}).target, root(X));
}

TEST(UploadRouter, NothingFits) {
    EXPECT_EQ(UploadRouter::suggest(pdfOfSize(3'000'000'000), {}, {}, {telegram(T)}),
              (UploadSuggestion{std::nullopt, Reason::noStorageFits()}));
    // An empty storage list leaves nothing to apply the matching rule to.
    EXPECT_EQ(UploadRouter::suggest(pdfOfSize(), {rule(Match::fileExtension("pdf"), A)}, {}, {}),
              (UploadSuggestion{std::nullopt, Reason::noStorageFits()}));
}

// Each call removes one source, so the reason steps down from rule to usual, then mostSpace, then
// noStorageFits.
TEST(UploadRouter, ReasonsComeInTheirOrder) {
    UploadHistory history;
    history.byKey.insert("ext:pdf", {{UploadTarget{B, "h", {}}, 4}});
    const UploadRule r = rule(Match::category(FileCategory::documents), A);
    const QList<UploadCandidate> storages{drive(A), drive(B)};
    EXPECT_EQ(UploadRouter::suggest(pdfOfSize(), {r}, history, storages).reason.kind,
              Reason::Kind::rule);
    EXPECT_EQ(UploadRouter::suggest(pdfOfSize(), {}, history, storages).reason.kind,
              Reason::Kind::usual);
    EXPECT_EQ(UploadRouter::suggest(pdfOfSize(), {}, {}, storages).reason.kind,
              Reason::Kind::mostSpace);
    EXPECT_EQ(UploadRouter::suggest(pdfOfSize(), {r}, history, {}).reason.kind,
              Reason::Kind::noStorageFits);
}
