// Mailslots: one-way channels of whole messages, addressed by machine and
// slot name as "\\.\mailslot\NAME" (this machine) or "\\HOST\mailslot\NAME".
//
// On this machine a slot is a Unix datagram socket named NAME (in lower
// case) in the slot directory: $ZONOD_MAILSLOT_DIR when set, else
// "<system directory>MAILSLOT/" (see compat/paths.h).  The directory is
// created on first use with mode 0700; every socket in it has mode 0600.
// When root creates the directory or a slot, it gives it to the owner of
// the directory above (the directory's own owner for a slot), so a server
// running under its own account and an administrator commanding it as root
// share the directory: only that account and root can write to any slot.
// A directory that is writable by group or others, or that belongs to
// another user than the caller or root, is refused (root accepts any owner).
//
// HOST "." or this machine's computer name (get_computer_name, compared
// without regard to case) is this machine.  Any other HOST (a name, an IPv4
// or an IPv6 address) is reached over UDP, IPv4 or IPv6, on the mailslot
// port: the registry value "MailslotPort" (number)
// under SOFTWARE\DomainNameService\Parameters; 0 or absent means the remote
// channel is off, and then remote slots can be neither reached nor served.
// A datagram on the mailslot port carries the message alone: the port
// belongs to the one slot of the machine that listens on it
// (mailslot_listen_remote), whatever NAME a remote path gives.
//
// Whole messages only: a read returns one message or nothing.  Writes never
// block (a full queue at the reader is a failure, errno EAGAIN).  A message
// too large for the reader's buffer is taken off the queue, reported as
// MS_E_TOO_BIG and dropped, so it can never stall the reader.
//
// Replies go to whoever really sent a request: a slot sends from its own
// socket (mailslot_write_from), so the receiver learns the sender's socket
// path and credentials (local) or its address and port (remote) and can
// answer exactly there (mailslot_reply).
#pragma once

#include <cstddef>
#include <cstdint>
#include <netinet/in.h>
#include <sys/types.h>
#include <sys/un.h>

// Results: 0 (or a byte count) or a negative code; errno is set as well.
inline constexpr int MS_OK = 0;
inline constexpr int MS_E_NAME = -2;         // not a slot path, bad name, path too long (EINVAL, ENAMETOOLONG)
inline constexpr int MS_E_NOT_FOUND = -3;    // no such slot, or nobody reads it (ENOENT, ECONNREFUSED)
inline constexpr int MS_E_EXISTS = -4;       // the slot already exists and is in use (EADDRINUSE, EEXIST)
inline constexpr int MS_E_ACCESS = -5;       // permission denied, or an unsafe slot directory (EACCES, EPERM)
inline constexpr int MS_E_BAD_NETPATH = -6;  // machine unknown, or the remote channel is off (EHOSTUNREACH, ENETUNREACH)
inline constexpr int MS_E_TIMEOUT = -7;      // no message within the read time-out (ETIMEDOUT)
inline constexpr int MS_E_TOO_BIG = -8;      // message larger than the buffer or MAILSLOT_WRITE_MAX (EMSGSIZE)
inline constexpr int MS_E_NO_ADDRESS = -9;   // the sender has no address to reply to (EDESTADDRREQ)
inline constexpr int MS_E_SYS = -10;         // another system failure (errno as the call left it)

inline constexpr size_t MAILSLOT_WRITE_MAX = 424;  // largest message written
inline constexpr size_t MAILSLOT_NAME_MAX = 64;    // characters of a slot name
inline constexpr size_t MAILSLOT_HOST_MAX = 255;   // characters of a machine name
inline constexpr int MAILSLOT_WAIT_FOREVER = -1;
inline constexpr size_t COMPUTER_NAME_MAX = 99;  // buffer of a computer name, NUL included

// An address and port of the remote channel, IPv4 or IPv6 (sa.sa_family
// tells which member holds it).
union mailslot_inet {
    sockaddr sa;
    sockaddr_in sin;
    sockaddr_in6 sin6;
};

// A slot opened for writing: where its messages go.
struct mailslot_target {
    bool mt_remote;     // over UDP to mt_in, else to the socket mt_un
    sockaddr_un mt_un;  // local: the slot's socket path
    socklen_t mt_unlen;
    mailslot_inet mt_in;  // remote: the machine's address and the mailslot port
};

// Who sent a message that was read: filled by mailslot_read.
struct mailslot_sender {
    bool ms_remote;  // arrived on the remote channel
    // Local channel: the sender's socket address (ms_unlen no larger than
    // the family field when its socket is unbound: no reply possible) and
    // its credentials as the kernel saw them.
    sockaddr_un ms_un;
    socklen_t ms_unlen;
    bool ms_has_cred;
    uid_t ms_uid;
    gid_t ms_gid;
    pid_t ms_pid;
    // Remote channel: source address and port, and the local address the
    // datagram came to with its interface (a reply leaves from it).
    mailslot_inet ms_in;
    mailslot_inet ms_to;  // the address only; its family is ms_in's
    unsigned ms_ifindex;
};

// A slot this process reads.  Owns its sockets; closing it (or destroying
// it) removes the socket file if it is still the one this slot made.
struct mailslot {
    int m_fd = -1;                             // the Unix datagram socket bound at m_path
    int m_udp = -1;                            // UDP socket: the remote listener, or the one remote requests leave from
    int m_udp6 = -1;                           // the same for IPv6 (IPV6_V6ONLY)
    bool m_listening = false;                  // m_udp or m_udp6 is bound to the mailslot port
    int m_timeout_ms = MAILSLOT_WAIT_FOREVER;  // read time-out
    char m_path[sizeof(sockaddr_un::sun_path)] = {};
    dev_t m_dev = 0;  // identity of the socket file made at m_path
    ino_t m_ino = 0;

    mailslot() = default;
    ~mailslot();
    mailslot(const mailslot&) = delete;
    mailslot& operator=(const mailslot&) = delete;
};

// The slot directory, ending in "/", into dst; its length, or 0 (errno set).
[[nodiscard]] size_t mailslot_dir(char* dst, size_t dstsiz);

// This machine's computer name: $ZONOD_COMPUTER_NAME when set, else the host
// name up to its first dot.  Its length, or 0 (errno set).
[[nodiscard]] size_t get_computer_name(char* dst, size_t dstsiz);

// Splits "\\HOST\mailslot\NAME" ("mailslot" in any case) into HOST and
// NAME.  NAME: 1 to MAILSLOT_NAME_MAX letters, digits, "_", "-" or ".",
// not beginning with "."; HOST: 1 to MAILSLOT_HOST_MAX characters without
// "\", "/", "*" or blanks.  MS_OK or MS_E_NAME.
[[nodiscard]] int mailslot_parse_path(const char* path, char* host, size_t hostsiz, char* name, size_t namesiz);

// True when HOST names this machine ("." or the computer name in any case).
[[nodiscard]] bool mailslot_host_is_local(const char* host);

// The mailslot port from the registry; 0 when the remote channel is off.
[[nodiscard]] int mailslot_remote_port();

// Creates the slot "\\.\mailslot\NAME" for reading, with its read time-out
// in milliseconds (MAILSLOT_WAIT_FOREVER, 0 for no wait).  Creates the slot
// directory when missing.  A socket file left by a process that ended is
// replaced; a slot in use gives MS_E_EXISTS.
[[nodiscard]] int mailslot_create(mailslot* slot, const char* path, int read_timeout_ms);

// Makes the slot also receive the remote channel: a UDP socket bound to
// addr (INADDR_ANY for every interface) and port (host order).
[[nodiscard]] int mailslot_listen_remote(mailslot* slot, const in_addr* addr, uint16_t port);

// The same over IPv6: a UDP socket for IPv6 alone bound to addr
// (in6addr_any for every interface) and port.
[[nodiscard]] int mailslot_listen_remote6(mailslot* slot, const in6_addr* addr, uint16_t port);

void mailslot_set_timeout(mailslot* slot, int read_timeout_ms);

// Closes the slot's sockets and removes its socket file.
void mailslot_close(mailslot* slot);

// Whether messages wait: *count 0 or 1 (at least one; the platform tells
// only whether the queue is empty) and *next_size the size of the next one.
// MS_OK or a failure.
[[nodiscard]] int mailslot_info(const mailslot* slot, size_t* next_size, int* count);

// Reads one message into buf, waiting at most the slot's read time-out.
// Returns its size (0 for an empty message), MS_E_TIMEOUT, MS_E_TOO_BIG when
// it was larger than bufsiz (it is dropped; *from is filled), or a failure.
// from may be null.
[[nodiscard]] int mailslot_read(mailslot* slot, void* buf, size_t bufsiz, mailslot_sender* from);

// Opens a slot path for writing: a local slot must exist and be read by
// someone; a remote machine is an IPv4 or IPv6 address or a name (its
// first address of either family) and the mailslot port must be set.
[[nodiscard]] int mailslot_open(const char* path, mailslot_target* out);

// Writes one message (at most MAILSLOT_WRITE_MAX bytes) from a socket of
// no slot: the receiver cannot reply.  MS_OK or a failure.
[[nodiscard]] int mailslot_write(const mailslot_target* to, const void* msg, size_t len);

// Writes one message from the slot's own socket, so the receiver's reply
// (mailslot_reply) comes back to this slot.  For a remote target the slot
// gets a UDP socket of its own on first use.
[[nodiscard]] int mailslot_write_from(mailslot* from, const mailslot_target* to, const void* msg, size_t len);

// Writes one message to the real sender of a message this slot read: on
// the local channel to the sender's socket, from this slot's socket; on the
// remote channel to the source address and port, from the mailslot port
// and the address the request came to.
[[nodiscard]] int mailslot_reply(mailslot* from, const mailslot_sender* to, const void* msg, size_t len);

// True when a message read came from the slot opened as target (its socket
// path, or its address and the port written to).
[[nodiscard]] bool mailslot_sender_is(const mailslot_sender* from, const mailslot_target* target);

// True when a message came on the local channel from a process of this
// process's effective user or of root, as the kernel's credentials say.
[[nodiscard]] bool mailslot_sender_trusted(const mailslot_sender* from);

// The sender as text for log lines: "uid 0 pid 12 /path" (local; "unbound"
// without a path) or "192.0.2.1 port 4000", "2001:db8::1 port 4000" (remote).
void mailslot_sender_text(const mailslot_sender* from, char* dst, size_t dstsiz);

// Text of a result code.
const char* mailslot_strerror(int code);
