/*
 * Two reference-counted bases keep an intrusive singly linked list of WeakNode watchers; the
 * atomic one guards its list with a lock, and the plain one uses none. When the count reaches
 * zero, or the object is destroyed in any other way, each node is detached and its watched pointer
 * is nulled.
 */
#include <scene_assimp/base/b_refcnt.h>

namespace base {

namespace {
// Unlinks from the front; afterwards head is null and no node points to another.
void clearWeakList(WeakNode*& head) noexcept {
    while (WeakNode* node = head) {
        head = node->next;
        node->watched = nullptr;
        node->next = nullptr;
    }
}

void unlinkWeak(WeakNode*& head, WeakNode& node) noexcept {
    for (WeakNode** p = &head; *p; p = &(*p)->next) {
        if (*p == &node) {
            *p = node.next;
            node.next = nullptr;
            return;
        }
    }
}
} // namespace

RefCntAtomic::~RefCntAtomic() {
    WriteGuard guard(m_weakLock);
    clearWeakList(m_weak);
}

void RefCntAtomic::destroy() {
    delete this;
}

// Only the call that takes the count from 1 to 0 clears the weak list and destroys; weak holders
// see null before deletion starts.
bool RefCntAtomic::release() const {
    if (m_count.fetch_sub(1, std::memory_order_seq_cst) != 1)
        return false;
    {
        WriteGuard guard(m_weakLock);
        clearWeakList(m_weak);
    }
    const_cast<RefCntAtomic*>(this)->destroy();
    return true;
}

void RefCntAtomic::addWeak(WeakNode& node) const {
    WriteGuard guard(m_weakLock);
    node.watched = const_cast<RefCntAtomic*>(this);
    // New watchers are pushed at the front of the list.
    node.next = m_weak;
    m_weak = &node;
}

void RefCntAtomic::removeWeak(WeakNode& node) const {
    WriteGuard guard(m_weakLock);
    unlinkWeak(m_weak, node);
    node.watched = nullptr;
}

RefCnt::~RefCnt() {
    clearWeakList(m_weak);
}

bool RefCnt::release() const {
    if (--m_count != 0)
        return false;
    clearWeakList(m_weak);
    delete this;
    return true;
}

void RefCnt::addWeak(WeakNode& node) const {
    node.watched = const_cast<RefCnt*>(this);
    node.next = m_weak;
    m_weak = &node;
}

void RefCnt::removeWeak(WeakNode& node) const {
    unlinkWeak(m_weak, node);
    node.watched = nullptr;
}

} // namespace base
