// The catalogue itself: one process-wide tree of entries ordered by
// case-insensitive key, its lookup (msg_text), insertion and reset.
#include <cctype>
#include <cstring>
#include <new>

#include "support/msg_catalogue.h"
#include "support/support.h"

namespace {

struct msg_node {
    char* key;     // spelling of the first definition
    char* text;
    msg_node* left;
    msg_node* right;
};

// The catalogue: empty until msg_init, then only read.
struct msg_state {
    msg_node* root;
};
msg_state Msg = {nullptr};

// Shown for a replaced text that could not be copied; never freed.
char Error_text[] = "Error";

void free_text(char* text) {
    if (text != Error_text) delete[] text;
}

// A heap copy of text, or null when memory is exhausted.
char* copy_text(const char* text) {
    size_t n = std::strlen(text) + 1;
    char* p = new (std::nothrow) char[n];
    if (p) std::memcpy(p, text, n);
    return p;
}

}  // namespace

int msg_key_compare(const char* a, const char* b) {
    for (;; ++a, ++b) {
        int ca = std::tolower(static_cast<unsigned char>(*a));
        int cb = std::tolower(static_cast<unsigned char>(*b));
        if (ca != cb) return ca < cb ? -1 : 1;
        if (ca == 0) return 0;
    }
}

const char* msg_text(const char* key) {
    const msg_node* n = Msg.root;
    while (n) {
        int c = msg_key_compare(key, n->key);
        if (c == 0) return n->text;
        n = c < 0 ? n->left : n->right;
    }
    return key;
}

int msg_insert(const char* key, const char* text, int* added) {
    *added = 0;
    msg_node** link = &Msg.root;
    while (*link) {
        msg_node* n = *link;
        int c = msg_key_compare(key, n->key);
        if (c == 0) {
            // The old text goes either way; a copy that fails leaves a
            // visible mark rather than a stale text.
            free_text(n->text);
            n->text = copy_text(text);
            if (!n->text) {
                n->text = Error_text;
                return MSG_NOMEM;
            }
            return MSG_OK;
        }
        link = c < 0 ? &n->left : &n->right;
    }
    msg_node* n = new (std::nothrow) msg_node{copy_text(key), copy_text(text), nullptr, nullptr};
    if (!n || !n->key || !n->text) {
        if (n) {
            delete[] n->key;
            delete[] n->text;
            delete n;
        }
        return MSG_NOMEM;
    }
    *link = n;
    *added = 1;
    return MSG_OK;
}

void msg_reset() {
    // Iterative: a file of sorted keys makes the tree a long chain.
    msg_node* n = Msg.root;
    while (n) {
        if (n->left) {
            // Rotate the left child up so that every node is reached once.
            msg_node* l = n->left;
            n->left = l->right;
            l->right = n;
            n = l;
            continue;
        }
        msg_node* next = n->right;
        delete[] n->key;
        free_text(n->text);
        delete n;
        n = next;
    }
    Msg.root = nullptr;
}
