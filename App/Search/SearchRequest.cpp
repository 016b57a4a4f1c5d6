/*
 * Turns the model's search text, scope and accounts into what a search needs: the request value
 * and its hash, the scopes to offer, the accounts covered, whether a search is on, and the status
 * line. Each AppModel overload reads the model and forwards to the list-based overload.
 */
#include "App/Search/SearchRequest.h"

#include "App/Model/AppModel.h"
#include "StorageCore/Accounts/AccountManager.h"
#include "StorageCore/Files/FileSearch.h"

#include <QHashFunctions>
#include <QSet>

namespace tw {

// The text is combined first, then each account id in list order. Order therefore counts in the
// hash, just as it does in operator==.
size_t qHash(const SearchRequest& request, size_t seed) noexcept {
    QtPrivate::QHashCombine combine;
    seed = combine(seed, request.text);
    for (const QUuid& id : request.accounts)
        seed = combine(seed, id);
    return seed;
}

QList<SearchScope> availableSearchScopes(const QList<StorageAccount>& accounts) {
    // Counts distinct provider kinds, whatever each account's status. Two accounts of the same
    // provider make one kind, so the result is empty.
    QSet<ProviderKind> kinds;
    for (const StorageAccount& account : accounts)
        kinds.insert(account.provider);
    if (kinds.size() < 2)
        return {};
    return SearchScopes::allCases();
}

QList<SearchScope> availableSearchScopes(const AppModel& model) {
    return availableSearchScopes(model.accounts()->accounts());
}

QList<QUuid> searchAccountIDs(const QList<StorageAccount>& accounts, SearchScope scope) {
    // A scope with no provider kind keeps every connected account; accounts that are not connected
    // are always left out.
    const std::optional<ProviderKind> kind = SearchScopes::providerKind(scope);
    QList<QUuid> ids;
    for (const StorageAccount& account : accounts) {
        if (account.status == StorageAccount::Status::connected &&
            (!kind || account.provider == *kind))
            ids.append(account.id);
    }
    return ids;
}

QList<QUuid> searchAccountIDs(const AppModel& model) {
    return searchAccountIDs(model.accounts()->accounts(), model.searchScope());
}

bool isSearching(const QString& searchText) {
    // trimmed() drops white space and line breaks from both ends.
    return !searchText.trimmed().isEmpty();
}

bool isSearching(const AppModel& model) {
    return isSearching(model.searchText());
}

SearchRequest searchRequest(const AppModel& model) {
    return {model.searchText(), searchAccountIDs(model)};
}

QString searchStatusText(qsizetype accounts, qsizetype files, FileSearch::Phase phase) {
    // The idle phase gives an empty text, whatever the counts.
    if (phase == FileSearch::Phase::idle)
        return {};
    const QString accountsText = accounts == 1
                                     ? QStringLiteral("1 account")
                                     : QString::number(accounts) + QStringLiteral(" accounts");
    // With 3 accounts, 0 files and the searching phase, this gives "Searching 3 accounts…". With 1
    // account and 12 files, it gives "12 files in 1 account". Zero files in any other non-idle
    // phase gives "0 files in 3 accounts".
    if (phase == FileSearch::Phase::searching && files == 0)
        return QStringLiteral("Searching ") + accountsText + QStringLiteral("\u2026");
    const QString filesText =
        files == 1 ? QStringLiteral("1 file") : QString::number(files) + QStringLiteral(" files");
    return filesText + QStringLiteral(" in ") + accountsText;
}

QString searchStatusText(const AppModel& model) {
    // Checked first, so a field holding only white space gives an empty text even while the
    // search's phase is not idle.
    if (!isSearching(model))
        return {};
    const FileSearch* search = model.search();
    return searchStatusText(searchAccountIDs(model).size(), search->results().size(),
                            search->phase());
}

} // namespace tw
