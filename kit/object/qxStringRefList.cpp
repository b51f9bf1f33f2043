/*
 * Keeps a list of pooled strings in which a stored element owns one count of its text. Adding
 * takes the count first and gives it back when the base list fails to store the element. Taking
 * out empties or rewrites the slot before the count is dropped, so that slot no longer points at a
 * text that may be freed. The searching, unique and sorted variants pick an index and then use
 * these same steps.
 */
#include "qxStringRefList.h"

#include <cstring>

#include "qxListFields.h"
#include "qxMetaObject.h"
#include "qxTypedMetaFields.h"

namespace {

constexpr int kSlot = int(sizeof(qxStringRef));

void stringRefListSetup(qxMetaObject* meta)
{
    qxRedeclareListData(meta, qxListElementPrototype<qxStringMetaField>(), true);
}

const qxClassOptions kOptions = {nullptr, nullptr, nullptr, nullptr, &stringRefListSetup, nullptr};

}  // namespace

QX_NO_FIELDS(qxStringRefList)
QX_DEFINE_CLASS_WITH(qxStringRefList, &kOptions)

void qxStringRefList::destruct()
{
    // The strings go back first, while the base still has the array that holds them.
    clear();
    qxDataList::destruct();
}

void qxStringRefList::beforeFieldsWritten() { prepareFieldAccess(); }

void qxStringRefList::removeAndRelease(int index)
{
    // The handle is kept aside because removeElements closes the gap over it. Removing index 1 of
    // a, b, c leaves a, c, and the vacated slot 2, now at _count, is nulled.
    qxStringRef old = data()[index];
    removeElements(index, 1, kSlot);
    data()[_count] = qxStringRef::null();
    old.release();
}

int qxStringRefList::appendRef(qxStringRef ref)
{
    qxStringRef counted = ref.copyConstruct();
    int index = qxDataListOf<qxStringRef>::append(counted);
    if (index < 0)
        counted.release();
    return index;
}

int qxStringRefList::appendText(const char* text)
{
    // intern already hands over one count, which the stored element keeps.
    qxStringRef ref = qxStringRef::intern(text);
    int index = qxDataListOf<qxStringRef>::append(ref);
    if (index < 0)
        ref.release();
    return index;
}

void qxStringRefList::setRef(int index, qxStringRef ref)
{
    // Count before release: when ref is the element already stored and has a single count,
    // releasing first would free its text.
    qxStringRef counted = ref.copyConstruct();
    qxStringRef old = data()[index];
    data()[index] = counted;
    old.release();
}

qxResult qxStringRefList::insertRef(int index, qxStringRef ref)
{
    qxStringRef counted = ref.copyConstruct();
    if (insertElements(index, 1, &counted, kSlot) != kSuccess) {
        counted.release();
        return kFailure;
    }
    return kSuccess;
}

qxResult qxStringRefList::setCount(int count)
{
    if (count < 0)
        return refuseCount(count);
    if (count < _count) {
        for (int i = count; i < _count; ++i) {
            qxStringRef old = data()[i];
            data()[i] = qxStringRef::null();
            old.release();
        }
        _count = count;
        return kSuccess;
    }
    int old = _count;
    if (count > _capacity) {
        if (resize(count, kSlot) != kSuccess)
            return kFailure;
    } else {
        _count = count;
    }
    // Slots past the old count may hold leftover bytes; null makes a later release of them
    // harmless.
    for (int i = old; i < count; ++i)
        data()[i] = qxStringRef::null();
    return kSuccess;
}

int qxStringRefList::clear()
{
    int old = _count;
    // Must run before _count is zeroed, since it walks up to _count.
    releaseAll();
    _count = 0;
    return old;
}

void qxStringRefList::releaseAll()
{
    for (int i = 0; i < _count; ++i) {
        qxStringRef old = data()[i];
        data()[i] = qxStringRef::null();
        old.release();
    }
}

void qxStringRefList::appendList(const qxStringRefList* other)
{
    if (!other)
        return;
    // The count is read once, so a list appended to itself doubles and stops; data() is fetched
    // anew each round because the append may move the array.
    int n = other->_count;
    for (int i = 0; i < n; ++i)
        appendRef(other->data()[i]);
}

void qxStringRefList::removeRange(int start, int count)
{
    for (int i = 0; i < count; ++i)
        removeAndRelease(start);
}

qxResult qxStringRefList::remove(qxStringRef ref, int start)
{
    int index = indexOf(ref, start);
    if (index < 0)
        return kFailure;
    removeAndRelease(index);
    return kSuccess;
}

qxResult qxStringRefList::removeMatching(qxStringRef ref, MatchFunction match, int start)
{
    for (int i = start < 0 ? 0 : start; i < _count; ++i)
        if (match(data()[i], ref)) {
            removeAndRelease(i);
            return kSuccess;
        }
    return kFailure;
}

int qxStringRefList::removeAll(qxStringRef ref, int start)
{
    int removed = 0;
    // i stays put after a removal, as the next element has moved into its place.
    for (int i = start < 0 ? 0 : start; i < _count;) {
        if (data()[i] == ref) {
            removeAndRelease(i);
            ++removed;
        } else {
            ++i;
        }
    }
    return removed;
}

int qxStringRefList::removeAllMatching(qxStringRef ref, MatchFunction match, int start)
{
    int removed = 0;
    for (int i = start < 0 ? 0 : start; i < _count;) {
        if (match(data()[i], ref)) {
            removeAndRelease(i);
            ++removed;
        } else {
            ++i;
        }
    }
    return removed;
}

int qxStringRefList::appendUnique(qxStringRef ref)
{
    int index = indexOf(ref, 0);
    return index >= 0 ? index : appendRef(ref);
}

int qxStringRefList::appendUniqueMatching(qxStringRef ref, MatchFunction match)
{
    for (int i = 0; i < _count; ++i)
        if (match(data()[i], ref))
            return i;
    return appendRef(ref);
}

int qxStringRefList::prependUnique(qxStringRef ref)
{
    int index = indexOf(ref, 0);
    if (index >= 0)
        return index;
    // A found index is below the old count, so answering the old count tells the caller that an
    // insertion took place.
    int old = _count;
    return insertRef(0, ref) == kSuccess ? old : -1;
}

int qxStringRefList::prependUniqueMatching(qxStringRef ref, MatchFunction match)
{
    for (int i = 0; i < _count; ++i)
        if (match(data()[i], ref))
            return i;
    int old = _count;
    return insertRef(0, ref) == kSuccess ? old : -1;
}

int qxStringRefList::removeAllSorted(qxStringRef ref)
{
    return removeAllSortedMatching(ref, &qxDataListOf<qxStringRef>::compareValues);
}

int qxStringRefList::removeAllSortedMatching(qxStringRef ref, qxCompareFunction compare)
{
    // The search may land anywhere in a run of equal elements, so the run is widened both ways
    // before anything is released. A hit at 4 in a run from 3 to 6 removes four elements.
    int index = binarySearch(&ref, compare, kSlot);
    if (index < 0)
        return 0;
    int first = index, last = index;
    while (first > 0 && compare(&data()[first - 1], &ref) == 0)
        --first;
    while (last + 1 < _count && compare(&data()[last + 1], &ref) == 0)
        ++last;
    removeRange(first, last - first + 1);
    return last - first + 1;
}

int qxStringRefList::findText(const char* text, int start) const
{
    if (!text)
        return indexOf(qxStringRef::null(), start);
    // Compares characters, so the text need not be pooled; null elements are skipped because
    // strcmp cannot take them.
    for (int i = start < 0 ? 0 : start; i < _count; ++i)
        if (data()[i].get() && std::strcmp(data()[i].get(), text) == 0)
            return i;
    return -1;
}
