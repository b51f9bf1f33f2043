// qxStringRefList: a data list of pooled string references that counts them:
// an element stored takes a count, an element removed or overwritten is released.
#pragma once

#include "qxDataList.h"
#include "qxStringRef.h"

class qxStringRefList : public qxDataListOf<qxStringRef> {
    QX_DECLARE_CLASS(qxStringRefList, qxDataListOf<qxStringRef>)

public:
    typedef bool (*MatchFunction)(qxStringRef element, qxStringRef reference);

    // A destroyed list releases its strings.
    void destruct() override;
    void beforeFieldsWritten() override;

    // Appends a reference, taking a count; answers its index.
    int appendRef(qxStringRef ref);
    // Interns the text (null gives the null reference) and appends it.
    int appendText(const char* text);
    // Stores at an existing index, taking a count and releasing the old element.
    void setRef(int index, qxStringRef ref);
    // Inserts at index, taking a count.
    qxResult insertRef(int index, qxStringRef ref);

    // Shrinking releases and nulls the dropped elements; growing nulls the new ones.
    qxResult setCount(int count);
    // Releases every element; answers the old count.
    int clear();
    // Releases every element and stores null in each, keeping the count.
    void releaseAll();
    void appendList(const qxStringRefList* other);
    void removeRange(int start, int count);
    qxResult remove(qxStringRef ref, int start = 0);
    qxResult removeMatching(qxStringRef ref, MatchFunction match, int start = 0);
    int removeAll(qxStringRef ref, int start = 0);
    int removeAllMatching(qxStringRef ref, MatchFunction match, int start = 0);
    int appendUnique(qxStringRef ref);
    int appendUniqueMatching(qxStringRef ref, MatchFunction match);
    // Answer the old count when they insert.
    int prependUnique(qxStringRef ref);
    int prependUniqueMatching(qxStringRef ref, MatchFunction match);
    // In a list sorted by pointer (or by the match function's order).
    int removeAllSorted(qxStringRef ref);
    int removeAllSortedMatching(qxStringRef ref, qxCompareFunction compare);

    // Index of the pooled form of the text (equal texts are the same pointer), else -1.
    int findText(const char* text, int start = 0) const;

    const char* getText(int index) const { return data()[index].get(); }

private:
    void removeAndRelease(int index);
};
