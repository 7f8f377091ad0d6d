/* Which definition the dynamic linker bound a loaded object's references to.
 *
 * Reads the GOT slots of the relocations (JUMP_SLOT and GLOB_DAT) that the
 * object whose file name contains `object` has for `symbol`. With immediate
 * binding (Debian's OpenCV is linked with BIND_NOW) every slot holds the
 * address of the definition in use. C and C++: shared by the OpenCV hook
 * tests and the library probe. */
#ifndef ZQ_TESTS_BASE_GOT_BINDING_H
#define ZQ_TESTS_BASE_GOT_BINDING_H

#include <elf.h>
#include <link.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

struct ZqGotQuery {
  const char* object;   /* part of the object's file name */
  const char* symbol;   /* mangled name */
  const void* expected; /* the definition the slots should hold */
  int objectFound;
  int slots;            /* relocations for the symbol */
  int matching;         /* slots holding `expected` */
};

static inline uintptr_t ZqGotAddress(uintptr_t base, uintptr_t value) {
  /* glibc relocates these dynamic entries in place; other loaders do not. */
  return value < base ? base + value : value;
}

static inline void ZqGotScan(struct ZqGotQuery* q, uintptr_t base, const ElfW(Rela) * rela,
                             size_t bytes, const ElfW(Sym) * symtab, const char* strtab) {
  size_t n = bytes / sizeof(ElfW(Rela));
  for (size_t i = 0; i < n; ++i) {
    const uint32_t type = (uint32_t)ELF64_R_TYPE(rela[i].r_info);
#if defined(__x86_64__)
    const int wanted = type == R_X86_64_JUMP_SLOT || type == R_X86_64_GLOB_DAT;
#elif defined(__aarch64__)
    const int wanted = type == R_AARCH64_JUMP_SLOT || type == R_AARCH64_GLOB_DAT;
#else
    const int wanted = 0;
#endif
    if (!wanted) continue;
    const ElfW(Sym)* sym = &symtab[ELF64_R_SYM(rela[i].r_info)];
    if (strcmp(strtab + sym->st_name, q->symbol) != 0) continue;
    const void* bound = *(const void* const*)(base + rela[i].r_offset);
    ++q->slots;
    if (bound == q->expected) ++q->matching;
  }
}

static inline int ZqGotCallback(struct dl_phdr_info* info, size_t size, void* data) {
  struct ZqGotQuery* q = (struct ZqGotQuery*)data;
  (void)size;
  if (info->dlpi_name == NULL || strstr(info->dlpi_name, q->object) == NULL) return 0;
  q->objectFound = 1;
  const uintptr_t base = (uintptr_t)info->dlpi_addr;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    if (info->dlpi_phdr[i].p_type != PT_DYNAMIC) continue;
    const ElfW(Dyn)* dyn = (const ElfW(Dyn)*)(base + info->dlpi_phdr[i].p_vaddr);
    uintptr_t symtab = 0, strtab = 0, jmprel = 0, rela = 0;
    size_t pltrelsz = 0, relasz = 0;
    for (; dyn->d_tag != DT_NULL; ++dyn) {
      switch (dyn->d_tag) {
        case DT_SYMTAB: symtab = ZqGotAddress(base, dyn->d_un.d_ptr); break;
        case DT_STRTAB: strtab = ZqGotAddress(base, dyn->d_un.d_ptr); break;
        case DT_JMPREL: jmprel = ZqGotAddress(base, dyn->d_un.d_ptr); break;
        case DT_RELA: rela = ZqGotAddress(base, dyn->d_un.d_ptr); break;
        case DT_PLTRELSZ: pltrelsz = dyn->d_un.d_val; break;
        case DT_RELASZ: relasz = dyn->d_un.d_val; break;
        default: break;
      }
    }
    if (symtab == 0 || strtab == 0) return 1;
    if (jmprel != 0) {
      ZqGotScan(q, base, (const ElfW(Rela)*)jmprel, pltrelsz, (const ElfW(Sym)*)symtab,
                (const char*)strtab);
    }
    if (rela != 0) {
      ZqGotScan(q, base, (const ElfW(Rela)*)rela, relasz, (const ElfW(Sym)*)symtab,
                (const char*)strtab);
    }
    return 1;
  }
  return 1;
}

/* Fills q->objectFound, q->slots and q->matching. */
static inline void ZqQueryGot(struct ZqGotQuery* q) {
  q->objectFound = 0;
  q->slots = 0;
  q->matching = 0;
  dl_iterate_phdr(ZqGotCallback, q);
}

#endif /* ZQ_TESTS_BASE_GOT_BINDING_H */
