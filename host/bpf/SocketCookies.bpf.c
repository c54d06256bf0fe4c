// Records which process last connected, sent from or bound each socket, by the socket's cookie: the
// kernel runs these programs in the calling process, before the connection's first packet leaves or
// the socket can receive one, so the record is there when that packet reaches the queue.

#include <linux/bpf.h>
#include <bpf/bpf_helpers.h>

// Sized for a busy desktop's live sockets; the least recently written entries make room.
struct {
    __uint(type, BPF_MAP_TYPE_LRU_HASH);
    __uint(max_entries, 65536);
    __type(key, __u64);   // the socket cookie, as socket diagnostics report it
    __type(value, __u32); // the process (thread group) ID
} socket_owners SEC(".maps");

static __always_inline void note(void* ctx) {
    __u64 cookie = bpf_get_socket_cookie(ctx);
    __u32 process = bpf_get_current_pid_tgid() >> 32;
    bpf_map_update_elem(&socket_owners, &cookie, &process, BPF_ANY);
}

// Every program lets the operation go on (1): they watch, the queue decides.
SEC("cgroup/connect4")
int note_connect4(struct bpf_sock_addr* ctx) {
    note(ctx);
    return 1;
}

SEC("cgroup/connect6")
int note_connect6(struct bpf_sock_addr* ctx) {
    note(ctx);
    return 1;
}

SEC("cgroup/sendmsg4")
int note_sendmsg4(struct bpf_sock_addr* ctx) {
    note(ctx);
    return 1;
}

SEC("cgroup/sendmsg6")
int note_sendmsg6(struct bpf_sock_addr* ctx) {
    note(ctx);
    return 1;
}

SEC("cgroup/post_bind4")
int note_bind4(struct bpf_sock* sk) {
    note(sk);
    return 1;
}

SEC("cgroup/post_bind6")
int note_bind6(struct bpf_sock* sk) {
    note(sk);
    return 1;
}

char LICENSE[] SEC("license") = "GPL";
