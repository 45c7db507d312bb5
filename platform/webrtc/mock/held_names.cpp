/*
 * Puts a GResolver subclass in place of GLib's default one and parks its asynchronous lookups as
 * unfinished GTasks. The parked tasks, the names asked and the released flag are in one
 * process-wide state under a mutex, because GLib creates the resolver and calls it without knowing
 * the Held_Names object. The constructor resets that state before installing the resolver; the
 * destructor answers what is parked before restoring the earlier one. Only one earlier resolver is
 * remembered, so two Held_Names must not overlap.
 */
#include "webrtc/mock/held_names.h"

#include <gio/gio.h>

#include <mutex>

namespace {

struct Held_State {
    std::mutex mutex;
    std::vector<std::string> asked;
    std::vector<GTask*> held;
    bool released = false;
};

Held_State& state()
{
    static Held_State s;
    return s;
}

void answer_not_found(GTask* task)
{
    // Gives up the reference held since g_task_new; GTask keeps its own until the callback has
    // run, in the main context the task was created under.
    g_task_return_new_error(task, G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND, "Name or service not known");
    g_object_unref(task);
}

}  // namespace

extern "C" {

struct HeldResolver {
    GResolver parent;
};
struct HeldResolverClass {
    GResolverClass parent_class;
};

G_DEFINE_TYPE(HeldResolver, held_resolver, G_TYPE_RESOLVER)

static GList* held_resolver_lookup_by_name(GResolver*, const gchar* name, GCancellable*, GError** error)
{
    {
        // A synchronous lookup is never held: it is recorded and fails at once, released or not.
        std::lock_guard lock(state().mutex);
        state().asked.emplace_back(name);
    }
    g_set_error(error, G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND, "Name or service not known");
    return nullptr;
}

static void held_resolver_lookup_by_name_async(GResolver* resolver, const gchar* name, GCancellable* cancellable,
                                               GAsyncReadyCallback callback, gpointer user_data)
{
    GTask* task = g_task_new(resolver, cancellable, callback, user_data);
    std::unique_lock lock(state().mutex);
    state().asked.emplace_back(name);
    // The flag is tested and the task stored under one lock, the same that Release takes to set
    // the flag and empty the list, so no task can be stored after the list was taken.
    if (!state().released) {
        state().held.push_back(task);
        return;
    }
    // Answering may run the caller's callback, and one that looks up another name would lock this
    // mutex again.
    lock.unlock();
    answer_not_found(task);
}

static GList* held_resolver_lookup_by_name_finish(GResolver*, GAsyncResult* result, GError** error)
{
    return static_cast<GList*>(g_task_propagate_pointer(G_TASK(result), error));
}

static void held_resolver_init(HeldResolver*) {}

static void held_resolver_class_init(HeldResolverClass* klass)
{
    GResolverClass* resolver = G_RESOLVER_CLASS(klass);
    resolver->lookup_by_name = held_resolver_lookup_by_name;
    resolver->lookup_by_name_async = held_resolver_lookup_by_name_async;
    resolver->lookup_by_name_finish = held_resolver_lookup_by_name_finish;
}

}  // extern "C"

namespace webrtc::test {

namespace {
GResolver* g_before = nullptr;
}

Held_Names::Held_Names()
{
    {
        std::lock_guard lock(state().mutex);
        state().asked.clear();
        state().released = false;
    }
    // g_resolver_get_default returns a reference of our own, kept until the destructor gives it
    // back.
    g_before = g_resolver_get_default();
    GResolver* held = G_RESOLVER(g_object_new(held_resolver_get_type(), nullptr));
    g_resolver_set_default(held);
    g_object_unref(held);
}

Held_Names::~Held_Names()
{
    Release();
    g_resolver_set_default(g_before);
    g_object_unref(g_before);
    g_before = nullptr;
}

std::vector<std::string> Held_Names::asked() const
{
    std::lock_guard lock(state().mutex);
    return state().asked;
}

void Held_Names::Release()
{
    std::vector<GTask*> held;
    {
        std::lock_guard lock(state().mutex);
        state().released = true;
        // The tasks are taken out under the lock and answered outside it; a second Release finds
        // an empty list.
        held.swap(state().held);
    }
    for (GTask* task : held) answer_not_found(task);
}

}  // namespace webrtc::test
