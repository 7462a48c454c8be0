// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace qem {

// Why the engines refused something a peer sent.
enum class TDropReason {
    Malformed, // short datagram, wrong marks, FragLen beyond the data
    FragmentNumber, // FragNo 0, above its count, repeated, or a count that changed
    FragmentCount, // more fragments than the largest allowed body needs
    FragmentSize, // a fragment of more than 1,200 bytes
    FragmentEvicted, // an incomplete message pushed out by the reassembly bounds
    BodyTooLarge, // a body that unpacks to more than 65,535 bytes
    BadBody, // reserved flag, broken packing, unparsable body
    QueueFull, // incoming queue full (or this sender's share of it)
    PictureBudget, // picture stream: the sender's share of reassembly is used up
    ConnectionLimit, // file server: too many connections, in total or from one address
    ConnectionDeadline, // file server: a request or connection ran past its deadline
    AcceptFailed, // file server: accept failed (descriptors exhausted, ...)
    ThreadLimit, // a worker thread could not be created
    UserKeyLimit, // announcements of too many new user keys from one address
    PlainFromSealed, // file server: a plain request from a colleague that seals
    SealRefused, // file server: sealing without a trusted key or with a wrong signature
    SealBroken, // file server: a sealed frame that does not open
    kCount
};

} // namespace qem
