<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fr">
<context>
    <name>QMessageBox</name>
    <message>
        <source>Hide Details...</source>
        <translation>Masquer les détails...</translation>
    </message>
    <message>
        <source>Show Details...</source>
        <translation>Afficher les détails...</translation>
    </message>
</context>
<context>
    <name>Tarvo_Migration_Assistant</name>
    <message>
        <source>Tarvo Migration Assistant</source>
        <comment>Window title</comment>
        <translation>Assistant de migration Tarvo</translation>
    </message>
    <message>
        <source>Move your documents and settings from Dravik to Tarvo PDF Pro</source>
        <comment>Start page heading</comment>
        <translation>Transférer vos documents et réglages de Dravik vers Tarvo PDF Pro</translation>
    </message>
    <message>
        <source>The assistant copies the following from Dravik into Tarvo PDF Pro:</source>
        <comment>Start page text</comment>
        <translation>L’assistant copie les éléments suivants de Dravik vers Tarvo PDF Pro :</translation>
    </message>
    <message>
        <source>&lt;ul style=&quot;margin-left: -20px;&quot;&gt;&lt;li&gt;the PDF documents of your Library and the Library&apos;s list of documents&lt;/li&gt;&lt;li&gt;your own stamps&lt;/li&gt;&lt;li&gt;your preferences&lt;/li&gt;&lt;/ul&gt;</source>
        <comment>Start page list of what is moved</comment>
        <translation>&lt;ul style=&quot;margin-left: -20px;&quot;&gt;&lt;li&gt;les documents PDF de votre bibliothèque et la liste des documents de la bibliothèque&lt;/li&gt;&lt;li&gt;vos propres tampons&lt;/li&gt;&lt;li&gt;vos préférences&lt;/li&gt;&lt;/ul&gt;</translation>
    </message>
    <message>
        <source>Nothing is deleted and nothing is replaced: a document that Tarvo PDF Pro already has under the same name is left as it is, and Dravik keeps all of its data. Please quit Tarvo PDF Pro before you start.</source>
        <comment>Start page text</comment>
        <translation>Rien n’est supprimé ni remplacé : un document que Tarvo PDF Pro possède déjà sous le même nom reste tel quel, et Dravik conserve toutes ses données. Veuillez quitter Tarvo PDF Pro avant de commencer.</translation>
    </message>
    <message>
        <source>Migration complete</source>
        <comment>Finished page heading</comment>
        <translation>Migration terminée</translation>
    </message>
    <message>
        <source>Migration failed</source>
        <comment>Alert message</comment>
        <translation>Échec de la migration</translation>
    </message>
    <message>
        <source>Error: %@</source>
        <comment>Alert message</comment>
        <translation>Erreur : %@</translation>
    </message>
    <message>
        <source>Application Not Found</source>
        <comment>Alert message</comment>
        <translation>Application introuvable</translation>
    </message>
    <message>
        <source>%@ is not installed. Please check the application is installed before trying again.</source>
        <comment>Alert message</comment>
        <translation>%@ n’est pas installé. Veuillez vérifier que l’application est installée avant de réessayer.</translation>
    </message>
    <message>
        <source>It appears you have multiple versions of Dravik. Please select which version you would like to migrate settings from.</source>
        <comment>Alert message</comment>
        <translation>Il semble que plusieurs versions de Dravik soient installées. Veuillez choisir la version dont vous souhaitez migrer les réglages.</translation>
    </message>
    <message>
        <source>It appears you have multiple versions of Tarvo PDF Pro. Please select which version you would like to migrate settings to.</source>
        <comment>Alert message</comment>
        <translation>Il semble que plusieurs versions de Tarvo PDF Pro soient installées. Veuillez choisir la version vers laquelle vous souhaitez migrer les réglages.</translation>
    </message>
    <message>
        <source>Quit Applications</source>
        <comment>Alert message</comment>
        <translation>Quitter les applications</translation>
    </message>
    <message>
        <source>It appears that %@ is already running. Please quit it and try again.</source>
        <comment>Alert message</comment>
        <translation>Il semble que %@ soit déjà ouvert. Veuillez le quitter et réessayer.</translation>
    </message>
    <message>
        <source>Library document: %@</source>
        <comment>Finished page list entry</comment>
        <translation>Document de la bibliothèque : %@</translation>
    </message>
    <message>
        <source>Stamp: %@</source>
        <comment>Finished page list entry</comment>
        <translation>Tampon : %@</translation>
    </message>
    <message>
        <source>Your Library documents, stamps and preferences are now in %@. You can open %@ now, or close the assistant.</source>
        <comment>Finished page text</comment>
        <extracomment>%@ is the name of the application the data went to</extracomment>
        <translation>Les documents de votre bibliothèque, vos tampons et vos préférences se trouvent maintenant dans %@. Vous pouvez ouvrir %@ maintenant ou fermer l’assistant.</translation>
    </message>
    <message>
        <source>Not copied, because %@ already holds other content under these names:</source>
        <comment>Finished page list heading</comment>
        <extracomment>%@ is the name of the application the data went to</extracomment>
        <translation>Non copiés, car %@ contient déjà un autre contenu sous ces noms :</translation>
    </message>
    <message>
        <source>Nothing was replaced: %@ keeps its own items under these names, and those of Dravik stay in Dravik.</source>
        <comment>Finished page list tool tip</comment>
        <extracomment>%@ is the name of the application the data went to</extracomment>
        <translation>Rien n’a été remplacé : %@ garde ses propres éléments sous ces noms, et ceux de Dravik restent dans Dravik.</translation>
    </message>
    <message>
        <source>%1 — %2</source>
        <comment>Pop-up item of an application whose name another one has too</comment>
        <translation>%1 — %2</translation>
    </message>
    <message>
        <source>Waiting for %@ to quit…</source>
        <comment>Start page text</comment>
        <translation>En attente de la fermeture de %@…</translation>
    </message>
    <message>
        <source>Copying Library documents…</source>
        <comment>Progress sheet text</comment>
        <translation>Copie des documents de la bibliothèque…</translation>
    </message>
    <message>
        <source>Copying stamps…</source>
        <comment>Progress sheet text</comment>
        <translation>Copie des tampons…</translation>
    </message>
    <message>
        <source>Copying preferences…</source>
        <comment>Progress sheet text</comment>
        <translation>Copie des préférences…</translation>
    </message>
    <message>
        <source>Checking the copies…</source>
        <comment>Progress sheet text</comment>
        <translation>Vérification des copies…</translation>
    </message>
    <message>
        <source>Writing the copies to the disk…</source>
        <comment>Progress sheet text</comment>
        <translation>Écriture des copies sur le disque…</translation>
    </message>
    <message>
        <source>Stopping…</source>
        <comment>Progress sheet text</comment>
        <translation>Arrêt en cours…</translation>
    </message>
    <message numerus="yes">
        <source>%1 of %Ln file(s), %2 of %3 copied</source>
        <comment>Progress sheet text</comment>
        <translation>
            <numerusform>%1 sur %Ln fichier, %2 sur %3 copiés</numerusform>
            <numerusform>%1 sur %Ln fichiers, %2 sur %3 copiés</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>About %Ln second(s) left</source>
        <comment>Progress sheet text</comment>
        <translation>
            <numerusform>Environ %Ln seconde restante</numerusform>
            <numerusform>Environ %Ln secondes restantes</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>About %Ln minute(s) left</source>
        <comment>Progress sheet text</comment>
        <translation>
            <numerusform>Environ %Ln minute restante</numerusform>
            <numerusform>Environ %Ln minutes restantes</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>About %Ln hour(s) left</source>
        <comment>Progress sheet text</comment>
        <translation>
            <numerusform>Environ %Ln heure restante</numerusform>
            <numerusform>Environ %Ln heures restantes</numerusform>
        </translation>
    </message>
    <message>
        <source>&amp;Stop</source>
        <comment>Button title</comment>
        <translation>&amp;Arrêter</translation>
    </message>
    <message>
        <source>Stop the migration?</source>
        <comment>Alert message</comment>
        <translation>Arrêter la migration ?</translation>
    </message>
    <message>
        <source>What has been copied so far stays. Running the assistant again finishes the rest.</source>
        <comment>Alert message</comment>
        <translation>Ce qui a déjà été copié est conservé. Relancer l’assistant termine le reste.</translation>
    </message>
    <message>
        <source>&amp;Continue</source>
        <comment>Button title</comment>
        <translation>&amp;Continuer</translation>
    </message>
    <message>
        <source>Migration stopped</source>
        <comment>Alert message</comment>
        <translation>Migration arrêtée</translation>
    </message>
    <message numerus="yes">
        <source>%Ln document(s)</source>
        <comment>Finished page count</comment>
        <translation>
            <numerusform>%Ln document</numerusform>
            <numerusform>%Ln documents</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%Ln stamp(s)</source>
        <comment>Finished page count</comment>
        <translation>
            <numerusform>%Ln tampon</numerusform>
            <numerusform>%Ln tampons</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%Ln setting(s)</source>
        <comment>Finished page count</comment>
        <translation>
            <numerusform>%Ln réglage</numerusform>
            <numerusform>%Ln réglages</numerusform>
        </translation>
    </message>
    <message>
        <source>%1 copied.</source>
        <comment>Finished page text</comment>
        <translation>Copiés : %1.</translation>
    </message>
    <message>
        <source>Nothing new to copy.</source>
        <comment>Finished page text</comment>
        <translation>Rien de nouveau à copier.</translation>
    </message>
    <message>
        <source>Already there: %1.</source>
        <comment>Finished page text</comment>
        <translation>Déjà présents : %1.</translation>
    </message>
    <message>
        <source>Kept, because the target holds other content under the same name: %1.</source>
        <comment>Finished page text</comment>
        <translation>Conservés, car la cible contient un autre contenu sous le même nom : %1.</translation>
    </message>
    <message>
        <source>%1

Running the assistant again finishes the rest.</source>
        <comment>Alert message</comment>
        <translation>%1

Relancer l’assistant termine le reste.</translation>
    </message>
    <message>
        <source>Nothing was copied before the stop.</source>
        <comment>Alert message</comment>
        <translation>Rien n’a été copié avant l’arrêt.</translation>
    </message>
    <message>
        <source>Another migration into this home is running</source>
        <comment>Alert message</comment>
        <translation>Une autre migration vers ce dossier personnel est en cours</translation>
    </message>
    <message>
        <source>Ca&amp;ncel</source>
        <comment>Button title</comment>
        <translation>&amp;Annuler</translation>
    </message>
    <message>
        <source>&amp;Migrate</source>
        <comment>Button title</comment>
        <translation>&amp;Migrer</translation>
    </message>
    <message>
        <source>&amp;Close</source>
        <comment>Button title</comment>
        <translation>&amp;Fermer</translation>
    </message>
    <message>
        <source>&amp;Open %@</source>
        <comment>Button title</comment>
        <extracomment>%@ is the name of the application the data went to</extracomment>
        <translation>&amp;Ouvrir %@</translation>
    </message>
    <message>
        <source>&amp;Continue Migration</source>
        <comment>Button title</comment>
        <translation>&amp;Poursuivre la migration</translation>
    </message>
    <message>
        <source>&amp;Quit Applications and Migrate</source>
        <comment>Button title</comment>
        <translation>&amp;Quitter les applications et migrer</translation>
    </message>
</context>
</TS>
