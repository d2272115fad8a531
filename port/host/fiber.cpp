#include "port/host/fiber.h"

#include "port/host/port.h"

#include <alloca.h>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#include <sanitizer/lsan_interface.h>
#include <pthread.h>
#define FIBER_ASAN 1
#else
#define FIBER_ASAN 0
#endif

namespace {

constexpr size_t kEnterGap = 0x10000;       // fiber_enter's stack pointer, below the top
constexpr size_t kEnterMaxInUse = 0xFF00;   // more in use at fiber_enter is fatal
constexpr size_t kCallStackSize = 0x1000000; // 16 MB for fiber_call_direct
constexpr size_t kCallGuardSize = 0x10000;

} // namespace

#if defined(__x86_64__)

// A switch saves the callee-saved registers and the stack pointer and
// restores the other side's: no system call, unlike swapcontext's signal-mask
// save. The floating-point control words are the OS thread's, shared by every
// fiber, as with fibers created without a floating-point switch.
extern "C" void mq_fiber_swap(void **save_sp, void *load_sp);
asm(R"(
    .text
    .globl mq_fiber_swap
    .hidden mq_fiber_swap
    .type mq_fiber_swap, @function
mq_fiber_swap:
    pushq %rbp
    pushq %rbx
    pushq %r12
    pushq %r13
    pushq %r14
    pushq %r15
    movq %rsp, (%rdi)
    movq %rsi, %rsp
    popq %r15
    popq %r14
    popq %r13
    popq %r12
    popq %rbx
    popq %rbp
    ret
    .size mq_fiber_swap, .-mq_fiber_swap
)");

namespace {

struct MachineContext {
    void *sp;
};

// A first switch to the context "returns" into start, with the stack aligned
// as at a function's entry and a null return address above it.
void machine_prepare(MachineContext *context, void *stack, size_t size, void (*start)())
{
    auto top = (reinterpret_cast<uintptr_t>(stack) + size) & ~uintptr_t{15};
    // r15, r14, r13, r12, rbx, rbp, then the "return" into start (16-aligned)
    // and start's own null return address.
    auto *frame = reinterpret_cast<uint64_t *>(top - 64);
    for (int i = 0; i < 6; i++)
        frame[i] = 0;
    frame[6] = reinterpret_cast<uint64_t>(start);
    frame[7] = 0;
    context->sp = frame;
}

void machine_swap(MachineContext *from, MachineContext *to)
{
    mq_fiber_swap(&from->sp, to->sp);
}

} // namespace

#else

#include <ucontext.h>

namespace {

struct MachineContext {
    ucontext_t uc;
};

void machine_prepare(MachineContext *context, void *stack, size_t size, void (*start)())
{
    if (getcontext(&context->uc) != 0)
        port_fatal("getcontext: error %d (%s)", errno, strerror(errno));
    context->uc.uc_stack.ss_sp = stack;
    context->uc.uc_stack.ss_size = size;
    context->uc.uc_link = nullptr;
    makecontext(&context->uc, start, 0);
}

void machine_swap(MachineContext *from, MachineContext *to)
{
    if (swapcontext(&from->uc, &to->uc) != 0)
        port_fatal("swapcontext: error %d (%s)", errno, strerror(errno));
}

} // namespace

#endif

namespace {

// One execution context with the stack bounds the sanitizer needs to know.
struct Context {
    MachineContext machine;
    const void *bottom;
    size_t size;
};

struct UcFiber {
    Context context;
    void (*entry)(void *);
    void *argument;
    void *stack;
    size_t size;
};

struct UcontextState {
    bool ready;
    Context main;
    UcFiber *current;        // null while the main fiber runs
    Context *switched_from;  // set by the side that switches, read on arrival
    Context dead;            // where an exiting fiber's last state goes
    // fiber_call_direct's host stack
    Context call;
    bool call_started;
    bool in_call;
    Context *call_return;
    void *(*call_function)(void *);
    void *call_argument;
    void *call_result;
};

UcontextState uc;

// Called first thing whenever a context gains the CPU.
void arrived(void *fake_stack)
{
#if FIBER_ASAN
    __sanitizer_finish_switch_fiber(fake_stack, &uc.switched_from->bottom, &uc.switched_from->size);
#else
    (void)fake_stack;
#endif
}

void swap(Context *from, Context *to)
{
    void *fake_stack = nullptr;
#if FIBER_ASAN
    __sanitizer_start_switch_fiber(&fake_stack, to->bottom, to->size);
#endif
    uc.switched_from = from;
    machine_swap(&from->machine, &to->machine);
    arrived(fake_stack);
}

[[noreturn]] void fiber_start()
{
    arrived(nullptr);
    UcFiber *fiber = uc.current;
    fiber_enter(fiber->entry, fiber->argument, fiber->stack, fiber->size);
    port_fatal("fiber returned");
}

[[noreturn]] void call_loop()
{
    arrived(nullptr);
    for (;;) {
        uc.call_result = uc.call_function(uc.call_argument);
        swap(&uc.call, uc.call_return);
    }
}

void refuse_switch_in_call()
{
    if (uc.in_call)
        port_fatal("fiber_call_direct: a fiber switch inside a host-stack call");
}

// The leak checker scans only the stack the running fiber is on; a process
// that exits from a fiber must still count what the OS thread's own stack
// and the host-call stack point to.
void register_root(const void *bottom, size_t size)
{
#if FIBER_ASAN
    __lsan_register_root_region(bottom, size);
#else
    (void)bottom;
    (void)size;
#endif
}

void register_main_stack()
{
#if FIBER_ASAN
    pthread_attr_t attr;
    void *bottom = nullptr;
    size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        if (pthread_attr_getstack(&attr, &bottom, &size) == 0)
            register_root(bottom, size);
        pthread_attr_destroy(&attr);
    }
#endif
}

void uc_init()
{
    if (uc.ready)
        return;
    register_main_stack();
    uc.ready = true;
}

void *uc_create(void (*entry)(void *), void *argument, void *stack, size_t size)
{
    auto *fiber = static_cast<UcFiber *>(calloc(1, sizeof(UcFiber)));
    if (!fiber)
        port_fatal("fiber_create: no memory");
    fiber->entry = entry;
    fiber->argument = argument;
    fiber->stack = stack;
    fiber->size = size;
    fiber->context.bottom = stack;
    fiber->context.size = size;
#if FIBER_ASAN
    // A reused stack may still carry the shadow of an abandoned fiber's frames.
    ASAN_UNPOISON_MEMORY_REGION(stack, size);
#endif
    machine_prepare(&fiber->context.machine, stack, size, fiber_start);
    return fiber;
}

void uc_switch_to(void *record)
{
    auto *fiber = static_cast<UcFiber *>(record);
    uc.current = fiber;
    swap(&uc.main, &fiber->context);
}

void uc_switch_to_host()
{
    refuse_switch_in_call();
    UcFiber *fiber = uc.current;
    uc.current = nullptr;
    swap(&fiber->context, &uc.main);
}

void uc_exit()
{
    refuse_switch_in_call();
    UcFiber *fiber = uc.current;
    uc.current = nullptr;
#if FIBER_ASAN
    // A null save slot tells the sanitizer this fiber's stack is done with.
    __sanitizer_start_switch_fiber(nullptr, uc.main.bottom, uc.main.size);
#endif
    uc.switched_from = &fiber->context;
    machine_swap(&uc.dead.machine, &uc.main.machine);
}

void uc_destroy(void *record)
{
    free(record);
}

void start_call_stack()
{
    size_t total = kCallStackSize + kCallGuardSize;
    void *map = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (map == MAP_FAILED)
        port_fatal("fiber_call_direct: mmap: error %d (%s)", errno, strerror(errno));
    if (mprotect(map, kCallGuardSize, PROT_NONE) != 0)
        port_fatal("fiber_call_direct: mprotect: error %d (%s)", errno, strerror(errno));
    char *stack = static_cast<char *>(map) + kCallGuardSize;
    uc.call.bottom = stack;
    uc.call.size = kCallStackSize;
    machine_prepare(&uc.call.machine, stack, kCallStackSize, call_loop);
    register_root(stack, kCallStackSize);
    uc.call_started = true;
}

void *uc_call(void *(*function)(void *), void *argument)
{
    if (uc.in_call)
        return function(argument);
    if (!uc.call_started)
        start_call_stack();
    uc.call_function = function;
    uc.call_argument = argument;
    uc.call_return = uc.current ? &uc.current->context : &uc.main;
    uc.in_call = true;
    swap(uc.call_return, &uc.call);
    uc.in_call = false;
    return uc.call_result;
}

const FiberBackend ucontext_backend = {
    "ucontext", uc_init, uc_create, uc_switch_to, uc_switch_to_host, uc_exit, uc_destroy, uc_call,
};

const FiberBackend *backend = &ucontext_backend;

} // namespace

const char *fiber_backend_name()
{
    return backend->name;
}

void fiber_init()
{
    backend->init();
}

void *fiber_create(void (*entry)(void *), void *argument, void *stack, size_t size)
{
    return backend->create(entry, argument, stack, size);
}

void fiber_switch(void *fiber)
{
    backend->switch_to(fiber);
}

void fiber_switch_to_host()
{
    backend->switch_to_host();
}

void fiber_exit()
{
    backend->exit();
    port_fatal("exited fiber resumed");
}

void fiber_destroy(void *fiber)
{
    backend->destroy(fiber);
}

void *fiber_call_direct(void *(*function)(void *), void *argument)
{
    return backend->call(function, argument);
}

void fiber_enter(void (*entry)(void *), void *argument, void *stack, size_t size)
{
    if (!stack) {
        entry(argument);
        return;
    }
    char *top = static_cast<char *>(stack) + size;
    char *frame = static_cast<char *>(__builtin_frame_address(0));
    size_t in_use = static_cast<size_t>(top - frame);
    if (in_use > kEnterMaxInUse)
        port_fatal("fiber_enter: %s's stack top is %#lx bytes in use (the gap is %#x)", backend->name,
                   static_cast<unsigned long>(in_use), static_cast<unsigned>(kEnterGap));
    size_t drop = static_cast<size_t>(frame - (top - kEnterGap));
    volatile char *marker = static_cast<char *>(alloca(drop));
    *marker = 0;
    entry(argument);
    *marker = 1;
}
