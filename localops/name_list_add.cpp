// Name lists of the wildcard operations (names kept in the order they were
// added), and the file-name part of a path.
#include "localops/localops.h"

#include <cstring>
#include <new>

#include "platform/base/base.h"

name_list* name_list_add(name_list** head, const char* name) {
    if (!head) return nullptr;
    auto* node = new (std::nothrow) name_list{};
    if (!node) return nullptr;
    ks_copy(node->name, name ? name : "");
    node->next = nullptr;
    name_list** tail = head;
    while (*tail) tail = &(*tail)->next;
    *tail = node;
    return node;
}

name_list* name_list_pop(name_list* node) {
    if (!node) return nullptr;
    name_list* next = node->next;
    delete node;
    return next;
}

void name_list_free(name_list* head) {
    while (head) head = name_list_pop(head);
}

const char* last_component(const char* path) {
    const char* after = path;
    for (const char* p = path; *p; ++p)
        if (*p == '\\' || *p == ':' || *p == '/' || *p == ']') after = p + 1;
    return after;
}

char* last_component(char* path) {
    return const_cast<char*>(last_component(static_cast<const char*>(path)));
}
