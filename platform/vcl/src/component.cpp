/*
 * Keeps trees of components that own and free one another, and tells components when another is
 * inserted or removed. Ownership runs through components_ and owner_, with names_ as an index by
 * lower-cased name. Serials rise with each insertion, which keeps the lists sorted for searching
 * by halving. listeners_ holds the owned components that a notification could matter to, and
 * UpdateListening adjusts it up the owner chain. FreeNotification links components on both sides,
 * whoever owns them. Destruction marks the subtree, cuts those links, frees what is owned and
 * finally leaves the owner.
 */
#include "vcl/component.h"

#include <algorithm>

#include "rtl/exceptions.h"
#include "rtl/sysutils.h"

void TPersistent::Assign(TPersistent* Source) {
    if (Source != nullptr) {
        Source->AssignTo(this);
        return;
    }
    throw EConvertError("Cannot assign a nil to a " + ClassName());
}

void TPersistent::AssignTo(TPersistent* Dest) {
    throw EConvertError("Cannot assign a " + ClassName() + " to a " +
                        (Dest ? Dest->ClassName() : std::string("nil")));
}

TComponent::TComponent(TComponent* AOwner) {
    if (AOwner != nullptr) AOwner->InsertComponent(this);
}

TComponent::~TComponent() {
    Destroying();
    // Tell everyone who asked; each notified party may remove itself (or others)
    // from the list while we walk it, so take one entry at a time.
    while (!freeNotifies_.empty()) {
        TComponent* other = freeNotifies_.back();
        freeNotifies_.pop_back();
        // The other side's link back goes first, so its Notification no longer finds this dying
        // object among its own links.
        other->RemoveNotification(this);
        other->Notification(this, opRemove);
    }
    DestroyComponents();
    if (owner_ != nullptr) owner_->RemoveComponent(this);
}

void TComponent::Free() {
    // Marks the whole owned tree while the object is still complete, so derived destructors and
    // the code they call already see csDestroying.
    Destroying();
    delete this;
}

void TComponent::Destroying() {
    if (state_.Contains(csDestroying)) return;
    state_.Include(csDestroying);
    for (TComponent* c : components_) c->Destroying();
}

void TComponent::SetName(const std::string& NewName) {
    if (NewName == name_) return;
    if (owner_ != nullptr && !NewName.empty()) {
        TComponent* same = owner_->FindComponent(NewName);
        // Finding itself is allowed, which lets a component change just the case of its name:
        // Edit1 and EDIT1 share the key edit1.
        if (same != nullptr && same != this)
            throw EComponentError("A component named " + NewName + " already exists");
    }
    if (owner_ != nullptr) {
        // Erase comes before insert because both names can have the same key; the other way round
        // the new entry would be lost.
        if (!name_.empty()) owner_->names_.erase(AnsiLowerCase(name_));
        if (!NewName.empty()) owner_->names_[AnsiLowerCase(NewName)] = this;
    }
    name_ = NewName;
}

void TComponent::SetDesigning(bool Value, bool SetChildren) {
    if (Value)
        state_.Include(csDesigning);
    else
        state_.Exclude(csDesigning);
    if (SetChildren)
        for (TComponent* c : components_) c->SetDesigning(Value, true);
}

void TComponent::SetLoading(bool Value) {
    if (Value)
        state_.Include(csLoading);
    else
        state_.Exclude(csLoading);
}

TComponent* TComponent::FindComponent(const std::string& AName) const {
    if (AName.empty()) return nullptr;
    const auto found = names_.find(AnsiLowerCase(AName));
    return found == names_.end() ? nullptr : found->second;
}

void TComponent::InsertComponent(TComponent* AComponent) {
    if (AComponent->owner_ != nullptr) AComponent->owner_->RemoveComponent(AComponent);
    if (!AComponent->name_.empty() && FindComponent(AComponent->name_) != nullptr)
        throw EComponentError("A component named " + AComponent->name_ + " already exists");
    components_.push_back(AComponent);
    // Serial and owner must be set before UpdateListening, which climbs through owner_ and places
    // the component by its serial.
    AComponent->serial_ = nextSerial_++;
    AComponent->owner_ = this;
    if (!AComponent->name_.empty()) names_[AnsiLowerCase(AComponent->name_)] = AComponent;
    AComponent->UpdateListening();
    if (state_.Contains(csDesigning)) AComponent->SetDesigning(true);
    NotifyAll(AComponent, opInsert);
}

void TComponent::RemoveComponent(TComponent* AComponent) {
    NotifyAll(AComponent, opRemove);
    // The list is in serial order: the component is found by halving, and the
    // last one (as DestroyComponents takes them) at once.
    std::size_t at = components_.size();
    if (at == 0 || components_.back() != AComponent) {
        at = FirstFrom(components_, AComponent->serial_);
        // The serial may belong to a component that is not in this list, so the hit is checked and
        // the list searched in full. If that fails too, at equals the size and nothing is erased.
        if (at < components_.size() && components_[at] != AComponent)
            at = static_cast<std::size_t>(
                std::find(components_.begin(), components_.end(), AComponent) -
                components_.begin());
    } else {
        --at;
    }
    if (at < components_.size()) {
        components_.erase(components_.begin() + static_cast<std::ptrdiff_t>(at));
        const std::size_t listed = FirstFrom(listeners_, AComponent->serial_);
        if (listed < listeners_.size() && listeners_[listed] == AComponent) {
            listeners_.erase(listeners_.begin() + static_cast<std::ptrdiff_t>(listed));
            if (listeners_.empty()) UpdateListening();
        }
        if (!AComponent->name_.empty()) {
            const auto named = names_.find(AnsiLowerCase(AComponent->name_));
            if (named != names_.end() && named->second == AComponent) names_.erase(named);
        }
    }
    AComponent->owner_ = nullptr;
}

// Gives the index of the first component whose serial is Serial or higher, or the list's size.
// With serials 3, 7 and 9, asking for 7 gives 1, for 8 gives 2 and for 10 gives 3.
std::size_t TComponent::FirstFrom(const std::vector<TComponent*>& List, std::uint64_t Serial) {
    return static_cast<std::size_t>(
        std::lower_bound(List.begin(), List.end(), Serial,
                         [](const TComponent* c, std::uint64_t s) { return c->serial_ < s; }) -
        List.begin());
}

void TComponent::MarkPlainNotification() {
    plain_ = true;
    UpdateListening();
}

// Brings the owner's listeners_ in line with what Listens says of this component, then climbs,
// since the owner's own answer may depend on what it owns. It stops as soon as a level already
// agrees or the owner's answer stays the same.
void TComponent::UpdateListening() {
    for (TComponent* c = this; c->owner_ != nullptr; c = c->owner_) {
        TComponent* owner = c->owner_;
        auto& list = owner->listeners_;
        const bool wasListening = owner->Listens();
        const std::size_t at = FirstFrom(list, c->serial_);
        const bool listed = at < list.size() && list[at] == c;
        if (c->Listens() == listed) return;
        if (listed)
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(at));
        else
            list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), c);
        if (owner->Listens() == wasListening) return;
    }
}

void TComponent::NotifyAll(TComponent* AComponent, TOperation Operation) {
    Notification(AComponent, Operation);
}

void TComponent::FreeNotification(TComponent* AComponent) {
    if (AComponent == nullptr || AComponent == this) return;
    if (std::find(freeNotifies_.begin(), freeNotifies_.end(), AComponent) == freeNotifies_.end()) {
        freeNotifies_.push_back(AComponent);
        // The first link may change what Listens answers; further ones need no update.
        if (freeNotifies_.size() == 1) UpdateListening();
    }
    auto& other = AComponent->freeNotifies_;
    if (std::find(other.begin(), other.end(), this) == other.end()) {
        other.push_back(this);
        if (other.size() == 1) AComponent->UpdateListening();
    }
}

void TComponent::RemoveFreeNotification(TComponent* AComponent) {
    RemoveNotification(AComponent);
    if (AComponent != nullptr) AComponent->RemoveNotification(this);
}

void TComponent::RemoveNotification(TComponent* AComponent) {
    if (freeNotifies_.empty()) return;
    freeNotifies_.erase(std::remove(freeNotifies_.begin(), freeNotifies_.end(), AComponent),
                        freeNotifies_.end());
    if (freeNotifies_.empty()) UpdateListening();
}

void TComponent::Loaded() { state_.Exclude(csLoading); }

void TComponent::DestroyComponents() {
    while (!components_.empty()) {
        TComponent* c = components_.back();
        // Taken out first, so owner_ is null and the destructor does not call back into this list.
        // Working from the back frees components in reverse order of insertion.
        RemoveComponent(c);
        c->Free();
    }
}

void TComponent::Notification(TComponent* AComponent, TOperation Operation) {
    // Free-notification links are mutual: without any, there is none to AComponent.
    if (Operation == opRemove && AComponent != nullptr && !freeNotifies_.empty())
        RemoveFreeNotification(AComponent);
    // Every owned component present now hears it, in list order, unless it is
    // gone by its turn; one inserted meanwhile does not. Those that could not
    // change anything by hearing it (see Listens) are left out. A notified
    // component may free or insert siblings, so the place is checked after
    // each call and, when the list changed there, found again by serial.
    const std::uint64_t limit = nextSerial_;
    std::size_t i = 0;
    while (i < listeners_.size()) {
        TComponent* c = listeners_[i];
        const std::uint64_t serial = c->serial_;
        if (serial >= limit) break;
        c->Notification(AComponent, Operation);
        // The pointer is compared before c is used again, as c may be gone; the serial tells it
        // from a new component at the same address. With serials 2, 4 and 5, if 4 frees itself,
        // the search for 5 gives index 1 and skips nothing.
        if (i < listeners_.size() && listeners_[i] == c && c->serial_ == serial)
            ++i;
        else
            i = FirstFrom(listeners_, serial + 1);
    }
}
