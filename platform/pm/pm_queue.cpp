// Anchor blocks, message queues, posting and the message loop calls.
// A queue belongs to the thread that created it; any thread may post to it.
// WinGetMsg blocks on the queue's condition variable until a message comes.
#include <pthread.h>

#include <atomic>

#include "pm_state.h"

namespace pm {

// This mutex is not recursive: code that holds it must not call a function that takes it again,
// such as postTo or WinSendMsg.
std::mutex& pmLock() {
  static std::mutex m;
  return m;
}
std::vector<Queue>& queues() {
  // A Queue holds a condition variable, which can be neither copied nor moved, so the vector is
  // built at full size and a slot is reset field by field.
  static std::vector<Queue> q(MaxQueues);
  return q;
}
HMQ& threadQueue() {
  // The handle can outlive its queue when another thread destroys it, so users pass it through
  // queueOf before relying on it.
  thread_local HMQ q = 0;
  return q;
}
Queue* queueOf(HMQ hmq) {
  if (hmq < QueueBase || hmq >= QueueBase + MaxQueues) return nullptr;
  Queue& q = queues()[hmq - QueueBase];
  return q.used ? &q : nullptr;
}

namespace {
uint64_t selfId() { return uint64_t(pthread_self()); }

BOOL postTo(HMQ hmq, HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  std::lock_guard<std::mutex> g(pmLock());
  Queue* q = queueOf(hmq);
  if (!q) return FALSE;
  q->messages.push_back(QMSG{hwnd, msg, mp1, mp2, 0, {0, 0}});
  q->ready.notify_all();
  return TRUE;
}
}  // namespace

}  // namespace pm

using namespace pm;

extern "C" {

HAB WinInitialize(ULONG) {
  static std::atomic<uint32_t> next{1};
  HAB hab = next.fetch_add(1);
  trace("WinInitialize hab=%u", hab);
  return hab;
}

BOOL WinTerminate(HAB hab) {
  trace("WinTerminate hab=%u", hab);
  return TRUE;
}

HMQ WinCreateMsgQueue(HAB, LONG) {
  HMQ h = 0;
  {
    std::lock_guard<std::mutex> g(pmLock());
    // The second test lets a thread whose queue was destroyed elsewhere create a new one despite
    // its stale handle. A refusal here returns before the trace line.
    if (threadQueue() && queueOf(threadQueue())) return 0;  // one per thread
    auto& qs = queues();
    for (size_t i = 0; i < qs.size(); ++i) {
      if (!qs[i].used) {
        qs[i].used = true;
        qs[i].thread = selfId();
        qs[i].messages.clear();
        h = HMQ(QueueBase + i);
        break;
      }
    }
  }
  if (h) threadQueue() = h;
  trace("WinCreateMsgQueue hmq=%u", h);
  return h;
}

BOOL WinDestroyMsgQueue(HMQ hmq) {
  {
    std::lock_guard<std::mutex> g(pmLock());
    Queue* q = queueOf(hmq);
    if (!q) return FALSE;
    q->used = false;
    q->messages.clear();
    // Wakes a thread blocked in WinGetMsg, which then finds the queue gone and returns as if
    // WM_QUIT had come.
    q->ready.notify_all();
  }
  if (threadQueue() == hmq) threadQueue() = 0;
  trace("WinDestroyMsgQueue hmq=%u", hmq);
  return TRUE;
}

BOOL WinPostQueueMsg(HMQ hmq, ULONG msg, MPARAM mp1, MPARAM mp2) {
  BOOL ok = postTo(hmq, 0, msg, mp1, mp2);
  trace("WinPostQueueMsg hmq=%u msg=%u mp1=%u mp2=%u ok=%u", hmq, msg, mp1, mp2, ok);
  return ok;
}

BOOL WinPostMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  // The window's queue is looked up first and the lock released, because postTo takes it again. If
  // the queue is destroyed in between, postTo finds no live queue and answers FALSE. A window
  // created by a thread without a queue has handle 0 here and fails too.
  HMQ hmq = 0;
  {
    std::lock_guard<std::mutex> g(pmLock());
    if (Window* w = windowOf(hwnd)) hmq = w->queue;
  }
  BOOL ok = hmq ? postTo(hmq, hwnd, msg, mp1, mp2) : FALSE;
  trace("WinPostMsg hwnd=%u msg=%u mp1=%u mp2=%u ok=%u", hwnd, msg, mp1, mp2, ok);
  return ok;
}

BOOL WinGetMsg(HAB, QMSG* pqmsg, HWND, ULONG, ULONG) {
  std::unique_lock<std::mutex> g(pmLock());
  HMQ hmq = threadQueue();
  for (;;) {
    // Looked up again on each pass, since the wait releases the lock and the queue may be
    // destroyed meanwhile. The loop also absorbs wakeups that bring no message.
    Queue* q = queueOf(hmq);
    if (!q) {
      *pqmsg = QMSG{};
      pqmsg->msg = WM_QUIT;
      return FALSE;
    }
    if (!q->messages.empty()) {
      *pqmsg = q->messages.front();
      q->messages.pop_front();
      // WM_QUIT is removed and copied out like other messages; the FALSE answer is what ends the
      // caller's loop.
      return pqmsg->msg == WM_QUIT ? FALSE : TRUE;
    }
    q->ready.wait(g);
  }
}

BOOL WinPeekMsg(HAB, QMSG* pqmsg, HWND, ULONG, ULONG, ULONG fl) {
  std::lock_guard<std::mutex> g(pmLock());
  Queue* q = queueOf(threadQueue());
  if (!q || q->messages.empty()) return FALSE;
  *pqmsg = q->messages.front();
  // Without PM_REMOVE the message stays at the front, so the next peek or get sees it again.
  if (fl & PM_REMOVE) q->messages.pop_front();
  return TRUE;
}

MRESULT WinDispatchMsg(HAB, const QMSG* pqmsg) {
  PFNWP proc = nullptr;
  {
    std::lock_guard<std::mutex> g(pmLock());
    // The procedure is copied under the lock and called after its release. A message from
    // WinPostQueueMsg has window 0, finds no procedure and yields 0.
    if (Window* w = windowOf(pqmsg->hwnd)) proc = w->proc;
  }
  return proc ? proc(pqmsg->hwnd, pqmsg->msg, pqmsg->mp1, pqmsg->mp2) : 0;
}

int32_t PmQueueLength(HMQ hmq) {
  std::lock_guard<std::mutex> g(pmLock());
  Queue* q = queueOf(hmq);
  // -1 tells a queue that is not live from an empty one, which gives 0.
  return q ? int32_t(q->messages.size()) : -1;
}

}  // extern "C"
