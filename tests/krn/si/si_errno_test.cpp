// Every row of the wrappers' errno tables, driven by injected system-call
// failures: the seam stands in for the call, so each errno can be had on
// purpose. Every wrapper must give the row's SI code and keep the errno in
// lastError; an errno its table does not name gives SI_ESYSCALL.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tests/krn/si/si_testutil.h"

namespace {

using Rows = std::vector<std::pair<int, int>>;  // errno, SI code

// Ties a wrapper to the system call it makes, so the loop can fail that call and then run the
// wrapper.
struct Wrapper {
  const char *name;
  // Must be the call the wrapper really makes, or the injected failure is never met. It is not
  // always the one its name suggests: SiSendV goes through sendmsg and SiRecvV through readv.
  SI_P_CALL call;
  // Runs the wrapper on the given socket with arguments that pass its own checks, and returns its
  // SI code.
  std::function<int(SI_SOCK *)> invoke;
};

// Wrappers that share one errno table. Each row is tried with each wrapper, so the socket group's
// 12 rows and 4 wrappers make 48 checks.
struct Group {
  const char *table;
  Rows rows;
  std::vector<Wrapper> wrappers;
};

// An errno that no table names.
constexpr int kUnnamed = EDOM;

// Builds the groups. The arguments are static because the lambdas run after this function has
// returned; references to plain locals would dangle by then.
std::vector<Group> Groups() {
  // Takes the byte counts of the send and receive wrappers; nothing checks it, as their calls
  // fail.
  static unsigned n;
  static char buf[16];
  // The loopback address and the port just need to be well formed, since the injected failure
  // takes the place of the real bind, connect or send.
  static unsigned char addr4[4] = {127, 0, 0, 1};
  static uint16_t port = SiHtoNs(9);
  // Room for an address of any family, zeroed because it is static.
  static struct sockaddr_storage ss;
  static unsigned ssLen;
  static struct iovec io = {buf, sizeof buf};
  // One header with a single buffer serves both SiSendMsg and SiRecvMsg.
  static SI_MSG_HDR mh{nullptr, 0, nullptr, &io, 1, nullptr, 0, 0};
  // Filled by name and not by position, because POSIX does not fix the order of the msghdr
  // members.
  static struct msghdr m2 {};
  m2.msg_iov = &io;
  m2.msg_iovlen = 1;
  static SI_SOCK out;
  // Used both as the value to set and as the place where SiGetSockOpt and SiGetSockOpt2 would put
  // their answer.
  static int ival = 1;
  static SI_OPT_VAL opt{};
  opt.pValue = &ival;
  opt.valueLen = sizeof ival;
  static unsigned char mode;
  static int pend;

  // Unlike the tables for existing sockets, EBADF and ENOTSOCK are unnamed here and give
  // SI_ESYSCALL: there is no descriptor yet that could be the wrong one.
  const Rows socketRows = {{EINTR, SI_EINTR},
                           {EINVAL, SI_EINVAL},
                           {EPROTOTYPE, SI_EINVAL},
                           {EPROTONOSUPPORT, SI_EINVAL},
                           {ESOCKTNOSUPPORT, SI_EINVAL},
                           {EAFNOSUPPORT, SI_EINVAL},
                           {ENOMEM, SI_EMEMORY},
                           {ENOBUFS, SI_EMEMORY},
                           {ENFILE, SI_EMFILE},
                           {EMFILE, SI_EMFILE},
                           {EBADF, SI_ESYSCALL},
                           {ENOTSOCK, SI_ESYSCALL}};
  // On Linux EAGAIN and EWOULDBLOCK are the same number, so those two rows check the same thing
  // there. ETIMEDOUT is the unnamed errno of this table, although the receive table names it as a
  // broken connection.
  const Rows sendRows = {{EINTR, SI_EINTR},
                         {EBADF, SI_EINVAL_SOCK},
                         {ENOTSOCK, SI_EINVAL_SOCK},
                         {EFAULT, SI_EINVAL},
                         {EINVAL, SI_EINVAL},
                         {ENOTCONN, SI_EINVAL},
                         {EMSGSIZE, SI_EMEMORY},
                         {ENOBUFS, SI_EMEMORY},
                         {EAGAIN, SI_ETIMEOUT},
                         {EWOULDBLOCK, SI_ETIMEOUT},
                         {EPIPE, SI_ECONN_BROKEN},
                         {ECONNABORTED, SI_ECONN_BROKEN},
                         {ECONNRESET, SI_ECONN_BROKEN},
                         {ECONNREFUSED, SI_ECONN_BROKEN},
                         {ETIMEDOUT, SI_ESYSCALL}};
  // Sending to an address can fail in the same ways as a plain send and in a few more that concern
  // the address, so the table is a copy with four rows added.
  Rows sendToRows = sendRows;
  sendToRows.insert(sendToRows.end(), {{EOPNOTSUPP, SI_EINVAL},
                                       {EADDRNOTAVAIL, SI_EADDR_NAVAIL},
                                       {ENETUNREACH, SI_EADDR_NAVAIL},
                                       {EHOSTUNREACH, SI_EADDR_NAVAIL}});

  // The tables belong to the wrappers, not to the errno or the system call, so one errno can give
  // different codes. ENOTCONN is SI_EINVAL for SiGetPeerName but SI_ESYSCALL for SiGetSockName;
  // EAGAIN is SI_ETIMEOUT for SiRecvSocket but SI_ESYSCALL for SiSendSocket. Before moving a
  // wrapper to another group, compare the rows.
  return {
      {"socket",
       socketRows,
       {{"SiSocket", SI_P_SOCKET,
         [](SI_SOCK *s) { return SiSocket(SI_AF_INET, SI_SOCK_STREAM, 0, s); }},
        {"SiSocketIPv4", SI_P_SOCKET, [](SI_SOCK *s) { return SiSocketIPv4(SI_SOCK_STREAM, s); }},
        {"SiSocketIPv6", SI_P_SOCKET, [](SI_SOCK *s) { return SiSocketIPv6(SI_SOCK_DGRAM, s); }},
        {"SiSocketUDS", SI_P_SOCKET, [](SI_SOCK *s) { return SiSocketUDS(SI_SOCK_STREAM, s); }}}},
      {"basic",
       {{EINTR, SI_EINTR},
        {EBADF, SI_EINVAL_SOCK},
        {ENOTSOCK, SI_EINVAL_SOCK},
        {EINVAL, SI_ESYSCALL}},
       {{"SiListen", SI_P_LISTEN, [](SI_SOCK *s) { return SiListen(s, 1); }},
        {"SiSetBlockMode", SI_P_FCNTL, [](SI_SOCK *s) { return SiSetBlockMode(s, 0); }},
        {"SiGetBlockMode", SI_P_FCNTL, [](SI_SOCK *s) { return SiGetBlockMode(s, &mode); }},
        {"SiSetCloseExec", SI_P_FCNTL, [](SI_SOCK *s) { return SiSetCloseExec(s, 1); }},
        {"SiGetCloseExec", SI_P_FCNTL, [](SI_SOCK *s) { return SiGetCloseExec(s, &mode); }},
        {"SiGetPendDataLen", SI_P_IOCTL, [](SI_SOCK *s) { return SiGetPendDataLen(s, &pend); }}}},
      // close: an interrupted close has released the descriptor on Linux, so
      // it is reported as done rather than as a call to repeat.
      {"close",
       {{EINTR, SI_OK}, {EBADF, SI_EINVAL_SOCK}, {ENOTSOCK, SI_EINVAL_SOCK}, {EIO, SI_ESYSCALL}},
       {{"SiClose", SI_P_CLOSE, [](SI_SOCK *s) { return SiClose(s); }}}},
      {"bind",
       {{EINTR, SI_EINTR},
        {EBADF, SI_EINVAL_SOCK},
        {ENOTSOCK, SI_EINVAL_SOCK},
        {EINVAL, SI_EINVAL},
        {ENOENT, SI_EADDR_NAVAIL},
        {EACCES, SI_EADDR_NAVAIL},
        {EADDRNOTAVAIL, SI_EADDR_NAVAIL},
        {ENETUNREACH, SI_EADDR_NAVAIL},
        {EHOSTUNREACH, SI_EADDR_NAVAIL},
        {EADDRINUSE, SI_EPORT_INUSE},
        {kUnnamed, SI_ESYSCALL}},
       {{"SiBind", SI_P_BIND, [](SI_SOCK *s) { return SiBind(s, addr4, 4, &port); }},
        {"SiBind2", SI_P_BIND,
         [](SI_SOCK *s) {
           // The storage is larger than needed; the length passed is that of an IPv4 address.
           return SiBind2(s, reinterpret_cast<sockaddr *>(&ss), sizeof(sockaddr_in));
         }}}},
      {"connect",
       {{EINTR, SI_EINTR},
        {EBADF, SI_EINVAL_SOCK},
        {ENOTSOCK, SI_EINVAL_SOCK},
        {EINVAL, SI_EINVAL},
        {EISCONN, SI_EINVAL},
        {EOPNOTSUPP, SI_EINVAL},
        {ETIMEDOUT, SI_ETIMEOUT},
        {EADDRNOTAVAIL, SI_EADDR_NAVAIL},
        {ENETUNREACH, SI_EADDR_NAVAIL},
        {EHOSTUNREACH, SI_EADDR_NAVAIL},
        {ENOENT, SI_ECONN_REFUSE},
        {EACCES, SI_ECONN_REFUSE},
        {ECONNREFUSED, SI_ECONN_REFUSE},
        {EINPROGRESS, SI_ECONN_INPROG},
        {EADDRINUSE, SI_EPORT_INUSE},
        {kUnnamed, SI_ESYSCALL}},
       {{"SiConnect", SI_P_CONNECT, [](SI_SOCK *s) { return SiConnect(s, addr4, 4, &port); }},
        {"SiConnect2", SI_P_CONNECT,
         [](SI_SOCK *s) {
           return SiConnect2(s, reinterpret_cast<sockaddr *>(&ss), sizeof(sockaddr_in));
         }}}},
      {"accept",
       {{EINTR, SI_EINTR},
        {EBADF, SI_EINVAL_SOCK},
        {ENOTSOCK, SI_EINVAL_SOCK},
        {EINVAL, SI_EINVAL},
        {ENOTCONN, SI_EINVAL},
        {EPROTO, SI_EINVAL},
        {ENOMEM, SI_EMEMORY},
        {ENOBUFS, SI_EMEMORY},
        {ENFILE, SI_EMFILE},
        {EMFILE, SI_EMFILE},
        {EAGAIN, SI_ETIMEOUT},
        {ECONNABORTED, SI_ECONN_BROKEN},
        {ECONNRESET, SI_ECONN_BROKEN},
        {ECONNREFUSED, SI_ECONN_BROKEN},
        {EADDRNOTAVAIL, SI_EADDR_NAVAIL},
        {ENETUNREACH, SI_EADDR_NAVAIL},
        {EHOSTUNREACH, SI_EADDR_NAVAIL},
        {kUnnamed, SI_ESYSCALL}},
       {{"SiAccept", SI_P_ACCEPT,
         [](SI_SOCK *s) { return SiAccept(s, nullptr, 0, nullptr, &out); }},
        {"SiAccept2", SI_P_ACCEPT,
         [](SI_SOCK *s) {
           // The length is both input and output in the socket interface, so it is set again
           // before each call and not left as an earlier call may have changed it.
           ssLen = sizeof ss;
           return SiAccept2(s, reinterpret_cast<sockaddr *>(&ss), &ssLen, &out);
         }}}},
      {"send",
       sendRows,
       {{"SiSend", SI_P_SEND, [](SI_SOCK *s) { return SiSend(s, "x", 1, 0, &n); }},
        {"SiSendV", SI_P_SENDMSG, [](SI_SOCK *s) { return SiSendV(s, &io, 1, &n); }}}},
      {"sendto",
       sendToRows,
       {{"SiSendTo", SI_P_SENDTO,
         [](SI_SOCK *s) { return SiSendTo(s, "x", 1, 0, addr4, 4, &port, &n); }},
        {"SiSendTo2", SI_P_SENDTO,
         [](SI_SOCK *s) {
           // 16 is the size of an IPv4 socket address.
           return SiSendTo2(s, "x", 1, 0, reinterpret_cast<sockaddr *>(&ss), 16, &n);
         }},
        {"SiSendMsg", SI_P_SENDMSG, [](SI_SOCK *s) { return SiSendMsg(s, &mh, 0, &n); }},
        {"SiSendMsg2", SI_P_SENDMSG, [](SI_SOCK *s) { return SiSendMsg2(s, &m2, 0, &n); }}}},
      {"recv",
       {{EINTR, SI_EINTR},
        {EBADF, SI_EINVAL_SOCK},
        {ENOTSOCK, SI_EINVAL_SOCK},
        {EFAULT, SI_EINVAL},
        {EINVAL, SI_EINVAL},
        {ENOTCONN, SI_EINVAL},
        {EAGAIN, SI_ETIMEOUT},
        {EPIPE, SI_ECONN_BROKEN},
        {ECONNABORTED, SI_ECONN_BROKEN},
        {ECONNRESET, SI_ECONN_BROKEN},
        {ETIMEDOUT, SI_ECONN_BROKEN},
        {ECONNREFUSED, SI_ECONN_BROKEN},
        {ENOMEM, SI_ESYSCALL}},
       {{"SiRecv", SI_P_RECV, [](SI_SOCK *s) { return SiRecv(s, buf, sizeof buf, 0, &n); }},
        {"SiRecvV", SI_P_READV, [](SI_SOCK *s) { return SiRecvV(s, &io, 1, &n); }},
        {"SiRecvFrom", SI_P_RECVFROM,
         [](SI_SOCK *s) { return SiRecvFrom(s, buf, sizeof buf, 0, nullptr, 0, nullptr, &n); }},
        {"SiRecvFrom2", SI_P_RECVFROM,
         [](SI_SOCK *s) {
           // Reset for the same reason as with SiAccept2: the call reads the room from it and may
           // write the used length back.
           ssLen = sizeof ss;
           return SiRecvFrom2(s, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&ss), &ssLen, &n);
         }},
        {"SiRecvMsg", SI_P_RECVMSG, [](SI_SOCK *s) { return SiRecvMsg(s, &mh, 0, &n); }},
        {"SiRecvMsg2", SI_P_RECVMSG, [](SI_SOCK *s) { return SiRecvMsg2(s, &m2, 0, &n); }}}},
      {"shutdown",
       {{EINTR, SI_EINTR},
        {EBADF, SI_EINVAL_SOCK},
        {ENOTSOCK, SI_EINVAL_SOCK},
        {EINVAL, SI_EINVAL},
        {ENOTCONN, SI_EINVAL},
        {kUnnamed, SI_ESYSCALL}},
       {{"SiShutdown", SI_P_SHUTDOWN, [](SI_SOCK *s) { return SiShutdown(s, SI_SHUT_RDWR); }}}},
      {"sockname",
       {{EINTR, SI_EINTR},
        {EBADF, SI_EINVAL_SOCK},
        {ENOTSOCK, SI_EINVAL_SOCK},
        {EINVAL, SI_EINVAL},
        {ENOTCONN, SI_ESYSCALL}},
       {{"SiGetSockName", SI_P_GETSOCKNAME,
         [](SI_SOCK *s) { return SiGetSockName(s, nullptr, 0, &port); }},
        {"SiGetSockName2", SI_P_GETSOCKNAME,
         [](SI_SOCK *s) {
           // The room has to be stated anew, since this lambda runs once for each row of its
           // table.
           ssLen = sizeof ss;
           return SiGetSockName2(s, reinterpret_cast<sockaddr *>(&ss), &ssLen);
         }}}},
      {"peername",
       {{EINTR, SI_EINTR},
        {EBADF, SI_EINVAL_SOCK},
        {ENOTSOCK, SI_EINVAL_SOCK},
        {EINVAL, SI_EINVAL},
        {ENOTCONN, SI_EINVAL},
        {ECONNREFUSED, SI_ECONN_BROKEN},
        {kUnnamed, SI_ESYSCALL}},
       {{"SiGetPeerName", SI_P_GETPEERNAME,
         [](SI_SOCK *s) { return SiGetPeerName(s, nullptr, 0, &port); }},
        {"SiGetPeerName2", SI_P_GETPEERNAME,
         [](SI_SOCK *s) {
           ssLen = sizeof ss;
           return SiGetPeerName2(s, reinterpret_cast<sockaddr *>(&ss), &ssLen);
         }}}},
      {"setsockopt",
       {{EINTR, SI_EINTR},
        {EBADF, SI_EINVAL_SOCK},
        {ENOTSOCK, SI_EINVAL_SOCK},
        {ENOENT, SI_EINVAL},
        {EINVAL, SI_EINVAL},
        {ENOPROTOOPT, SI_EINVAL},
        {ENODEV, SI_EADDR_NAVAIL},
        {EADDRNOTAVAIL, SI_EADDR_NAVAIL},
        {ENETDOWN, SI_EADDR_NAVAIL},
        {ENETUNREACH, SI_EADDR_NAVAIL},
        {EHOSTUNREACH, SI_EADDR_NAVAIL},
        {kUnnamed, SI_ESYSCALL}},
       {{"SiSetSockOpt", SI_P_SETSOCKOPT,
         [](SI_SOCK *s) { return SiSetSockOpt(s, SI_SOL_SOCKET, SI_SO_SNDBUF, &opt); }},
        {"SiSetSockOpt2", SI_P_SETSOCKOPT,
         [](SI_SOCK *s) {
           // Takes the value and its length directly, where SiSetSockOpt takes them packed in an
           // SI_OPT_VAL.
           return SiSetSockOpt2(s, SI_SOL_SOCKET, SI_SO_SNDBUF, &ival, sizeof ival);
         }}}},
      {"getsockopt",
       {{EINTR, SI_EINTR},
        {EBADF, SI_EINVAL_SOCK},
        {ENOTSOCK, SI_EINVAL_SOCK},
        {EINVAL, SI_EINVAL},
        {ENOPROTOOPT, SI_EINVAL},
        {EOPNOTSUPP, SI_EINVAL},
        {ENODEV, SI_ESYSCALL}},
       {{"SiGetSockOpt", SI_P_GETSOCKOPT,
         [](SI_SOCK *s) { return SiGetSockOpt(s, SI_SOL_SOCKET, SI_SO_SNDBUF, &opt); }},
        {"SiGetSockOpt2", SI_P_GETSOCKOPT,
         [](SI_SOCK *s) {
           // A local is enough here because it is needed just during the call, and it starts out
           // right each time.
           unsigned len = sizeof ival;
           return SiGetSockOpt2(s, SI_SOL_SOCKET, SI_SO_SNDBUF, &ival, &len);
         }}}},
      {"sendsocket",
       {{EINTR, SI_EINTR},
        {EBADF, SI_EINVAL_SOCK},
        {ENOTSOCK, SI_EINVAL_SOCK},
        {EPIPE, SI_ECONN_BROKEN},
        {EAGAIN, SI_ESYSCALL},
        {ECONNRESET, SI_ESYSCALL}},
       {{"SiSendSocket", SI_P_SENDMSG, [](SI_SOCK *s) { return SiSendSocket(s, s); }}}},
      {"recvsocket",
       {{EINTR, SI_EINTR},
        {EBADF, SI_EINVAL_SOCK},
        {ENOTSOCK, SI_EINVAL_SOCK},
        {EPIPE, SI_ECONN_BROKEN},
        {EAGAIN, SI_ETIMEOUT},
        {ENOTCONN, SI_EINVAL},
        {ECONNRESET, SI_ESYSCALL}},
       {{"SiRecvSocket", SI_P_RECVMSG, [](SI_SOCK *s) { return SiRecvSocket(s, &out); }}}},
  };
}

// Runs the full cross product of rows and wrappers. For each pair it arms one failure, calls the
// wrapper on a copy of the socket, and checks the code, the stored errno and the socket number.
TEST(SiErrno, EveryTableRowThroughEveryWrapper) {
  sitest::InjectGuard ig;
  // A real socket, so that every check before the system call passes.
  SI_SOCK s;
  ASSERT_EQ(SiSocketIPv4(SI_SOCK_DGRAM, &s), SI_OK);
  sitest::SockGuard g{&s};
  // Counted after the socket is open, so that descriptor is part of both counts.
  int fdBefore = sitest::FdCount();
  for (const Group &grp : Groups()) {
    for (const Wrapper &w : grp.wrappers) {
      for (const auto &[err, code] : grp.rows) {
        // The expectations are the same source lines for each pair, so the trace is what tells
        // which wrapper and errno failed.
        SCOPED_TRACE(std::string(w.name) + " errno " + std::to_string(err));
        // A copy, because the wrappers write to the object they are given; the original stays fit
        // for the next row. The copies share one descriptor, which holds as long as no real close
        // is reached.
        SI_SOCK work = s;
        // Zeroed so that a value found afterwards must come from this call.
        work.lastError = 0;
        // The last argument is how many calls fail: here just the next one of this kind.
        SiPInjectErrno(w.call, err, 1);
        EXPECT_EQ(w.invoke(&work), code);
        // The errno is kept even where the code is SI_OK: an interrupted SiClose reports success
        // and still leaves EINTR here.
        EXPECT_EQ(work.lastError, err);
        // A failed call must not change the number, not even for the SiSocket family, which would
        // otherwise store a new one.
        EXPECT_EQ(work.socketNo, s.socketNo);
        // Removes a failure the wrapper did not use up, which would otherwise strike a later call
        // and blame the wrong row.
        SiPInjectClear();
      }
    }
  }
  // Nothing was opened or closed on the way.
  EXPECT_EQ(sitest::FdCount(), fdBefore);
}

// SiPoll and SiSelect take no SI_SOCK and so have no lastError to fill; the errno comes back
// through a pointer instead.
TEST(SiErrno, PollAndSelectReportThroughTheirErrorArgument) {
  sitest::InjectGuard ig;
  struct Row {
    SI_P_CALL call;
    int err, code;
  };
  // The two tables differ: EBADF is SI_ESYSCALL from poll, which has no code for a bad socket
  // here, but SI_EINVAL_SOCK from select.
  const Row rows[] = {{SI_P_POLL, EFAULT, SI_EINVAL},
                      {SI_P_POLL, EAGAIN, SI_ETIMEOUT},
                      {SI_P_POLL, EINTR, SI_EINTR},
                      {SI_P_POLL, ENOMEM, SI_ESYSCALL},
                      {SI_P_POLL, EBADF, SI_ESYSCALL},
                      {SI_P_SELECT, EBADF, SI_EINVAL_SOCK},
                      {SI_P_SELECT, ENOTSOCK, SI_EINVAL_SOCK},
                      {SI_P_SELECT, EINTR, SI_EINTR},
                      {SI_P_SELECT, EINVAL, SI_ESYSCALL},
                      {SI_P_SELECT, ENOMEM, SI_ESYSCALL}};
  SI_POLL_FD e{0, SI_POLLIN, 0};
  SI_FD_MASK mask;
  // The mask starts with undefined content and must be emptied before it is passed.
  SI_FD_ZERO(&mask);
  for (const Row &r : rows) {
    // 77 is a marker: a failed wait must leave the ready count untouched, which the check below
    // would miss if it started at 0.
    unsigned ready = 77, error = 0;
    SiPInjectErrno(r.call, r.err, 1);
    // The timeout is 0, so a wait that was not made to fail would return at once instead of
    // hanging the test.
    int rc = r.call == SI_P_POLL ? SiPoll(&e, 1, 0, &ready, &error)
                                 : SiSelect(1, &mask, nullptr, nullptr, 0, &ready, &error);
    EXPECT_EQ(rc, r.code) << r.err;
    EXPECT_EQ(error, static_cast<unsigned>(r.err));
    EXPECT_EQ(ready, 77u);
    // The optional error argument may be left out.
    SiPInjectErrno(r.call, r.err, 1);
    // The first call used up its failure, so it was armed again; with a null pointer the code must
    // be the same and nothing may be written.
    rc = r.call == SI_P_POLL ? SiPoll(&e, 1, 0, &ready, nullptr)
                             : SiSelect(1, &mask, nullptr, nullptr, 0, &ready, nullptr);
    EXPECT_EQ(rc, r.code);
  }
}

// SiPeek and SiPeekPendConn wait through poll inside. Here a failed wait is reported on the socket
// object, as the SI code and in lastError.
TEST(SiErrno, FailedWaitsGiveSyscallWithTheErrno) {
  sitest::InjectGuard ig;
  SI_SOCK s;
  ASSERT_EQ(SiSocketIPv4(SI_SOCK_DGRAM, &s), SI_OK);
  sitest::SockGuard g{&s};
  // EBADF and EINVAL are included on purpose: other wrappers have codes of their own for them, but
  // a failed wait gives SI_ESYSCALL for these four alike.
  for (int err : {EBADF, EFAULT, ENOMEM, EINVAL}) {
    SiPInjectErrno(SI_P_POLL, err, 1);
    EXPECT_EQ(SiPeek(&s, SI_PEEK_RD, 0), SI_ESYSCALL) << err;
    EXPECT_EQ(s.lastError, err);
    // Armed again, since the peek before has used up the single failure.
    SiPInjectErrno(SI_P_POLL, err, 1);
    EXPECT_EQ(SiPeekPendConn(&s, 0), SI_ESYSCALL) << err;
    EXPECT_EQ(s.lastError, err);
  }
  // A failed read of the pending error is passed on.
  SiPInject(SI_P_POLL, 1, 0, 1);
  // The poll above is made to return 1, so the call goes on to read the pending error. That read
  // follows the getsockopt table, where EBADF is SI_EINVAL_SOCK and not the SI_ESYSCALL of a
  // failed wait.
  SiPInjectErrno(SI_P_GETSOCKOPT, EBADF, 1);
  EXPECT_EQ(SiPeekPendConn(&s, 0), SI_EINVAL_SOCK);
  // An interrupted read of it is repeated until the system answers.
  SiPInject(SI_P_POLL, 1, 0, 1);
  // Two interruptions are armed, so the third read is the first to reach the system. The fresh
  // datagram socket has no pending error, hence SI_OK.
  SiPInjectErrno(SI_P_GETSOCKOPT, EINTR, 2);
  EXPECT_EQ(SiPeekPendConn(&s, 0), SI_OK);
  // The interruptions that were repeated leave no trace in lastError.
  EXPECT_EQ(s.lastError, 0);
}

}  // namespace
