<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de">
<context>
    <name>QMessageBox</name>
    <message>
        <source>Hide Details...</source>
        <translation>Details ausblenden...</translation>
    </message>
    <message>
        <source>Show Details...</source>
        <translation>Details einblenden...</translation>
    </message>
</context>
<context>
    <name>Tarvo_Migration_Assistant</name>
    <message>
        <source>Tarvo Migration Assistant</source>
        <comment>Window title</comment>
        <translation>Tarvo-Migrationsassistent</translation>
    </message>
    <message>
        <source>Move your documents and settings from Dravik to Tarvo PDF Pro</source>
        <comment>Start page heading</comment>
        <translation>Dokumente und Einstellungen von Dravik zu Tarvo PDF Pro übertragen</translation>
    </message>
    <message>
        <source>The assistant copies the following from Dravik into Tarvo PDF Pro:</source>
        <comment>Start page text</comment>
        <translation>Der Assistent kopiert Folgendes von Dravik nach Tarvo PDF Pro:</translation>
    </message>
    <message>
        <source>&lt;ul style=&quot;margin-left: -20px;&quot;&gt;&lt;li&gt;the PDF documents of your Library and the Library&apos;s list of documents&lt;/li&gt;&lt;li&gt;your own stamps&lt;/li&gt;&lt;li&gt;your preferences&lt;/li&gt;&lt;/ul&gt;</source>
        <comment>Start page list of what is moved</comment>
        <translation>&lt;ul style=&quot;margin-left: -20px;&quot;&gt;&lt;li&gt;die PDF-Dokumente Ihrer Bibliothek und die Dokumentliste der Bibliothek&lt;/li&gt;&lt;li&gt;Ihre eigenen Stempel&lt;/li&gt;&lt;li&gt;Ihre Einstellungen&lt;/li&gt;&lt;/ul&gt;</translation>
    </message>
    <message>
        <source>Nothing is deleted and nothing is replaced: a document that Tarvo PDF Pro already has under the same name is left as it is, and Dravik keeps all of its data. Please quit Tarvo PDF Pro before you start.</source>
        <comment>Start page text</comment>
        <translation>Es wird nichts gelöscht und nichts ersetzt: Ein Dokument, das Tarvo PDF Pro bereits unter demselben Namen hat, bleibt unverändert, und Dravik behält alle seine Daten. Bitte beenden Sie Tarvo PDF Pro, bevor Sie beginnen.</translation>
    </message>
    <message>
        <source>Migration complete</source>
        <comment>Finished page heading</comment>
        <translation>Migration abgeschlossen</translation>
    </message>
    <message>
        <source>Migration failed</source>
        <comment>Alert message</comment>
        <translation>Migration fehlgeschlagen</translation>
    </message>
    <message>
        <source>Error: %@</source>
        <comment>Alert message</comment>
        <translation>Fehler: %@</translation>
    </message>
    <message>
        <source>Application Not Found</source>
        <comment>Alert message</comment>
        <translation>Programm nicht gefunden</translation>
    </message>
    <message>
        <source>%@ is not installed. Please check the application is installed before trying again.</source>
        <comment>Alert message</comment>
        <translation>%@ ist nicht installiert. Bitte prüfen Sie, ob das Programm installiert ist, bevor Sie es erneut versuchen.</translation>
    </message>
    <message>
        <source>It appears you have multiple versions of Dravik. Please select which version you would like to migrate settings from.</source>
        <comment>Alert message</comment>
        <translation>Offenbar sind mehrere Versionen von Dravik installiert. Bitte wählen Sie die Version, von der die Einstellungen übertragen werden sollen.</translation>
    </message>
    <message>
        <source>It appears you have multiple versions of Tarvo PDF Pro. Please select which version you would like to migrate settings to.</source>
        <comment>Alert message</comment>
        <translation>Offenbar sind mehrere Versionen von Tarvo PDF Pro installiert. Bitte wählen Sie die Version, in die die Einstellungen übertragen werden sollen.</translation>
    </message>
    <message>
        <source>Quit Applications</source>
        <comment>Alert message</comment>
        <translation>Programme beenden</translation>
    </message>
    <message>
        <source>It appears that %@ is already running. Please quit it and try again.</source>
        <comment>Alert message</comment>
        <translation>%@ wird offenbar bereits ausgeführt. Bitte beenden Sie das Programm und versuchen Sie es erneut.</translation>
    </message>
    <message>
        <source>Library document: %@</source>
        <comment>Finished page list entry</comment>
        <translation>Bibliotheksdokument: %@</translation>
    </message>
    <message>
        <source>Stamp: %@</source>
        <comment>Finished page list entry</comment>
        <translation>Stempel: %@</translation>
    </message>
    <message>
        <source>Your Library documents, stamps and preferences are now in %@. You can open %@ now, or close the assistant.</source>
        <comment>Finished page text</comment>
        <extracomment>%@ is the name of the application the data went to</extracomment>
        <translation>Ihre Bibliotheksdokumente, Stempel und Einstellungen sind jetzt in %@. Sie können %@ jetzt öffnen oder den Assistenten schließen.</translation>
    </message>
    <message>
        <source>Not copied, because %@ already holds other content under these names:</source>
        <comment>Finished page list heading</comment>
        <extracomment>%@ is the name of the application the data went to</extracomment>
        <translation>Nicht kopiert, weil %@ unter diesen Namen bereits anderen Inhalt hat:</translation>
    </message>
    <message>
        <source>Nothing was replaced: %@ keeps its own items under these names, and those of Dravik stay in Dravik.</source>
        <comment>Finished page list tool tip</comment>
        <extracomment>%@ is the name of the application the data went to</extracomment>
        <translation>Nichts wurde ersetzt: %@ behält seine eigenen Objekte unter diesen Namen, und die von Dravik bleiben in Dravik.</translation>
    </message>
    <message>
        <source>%1 — %2</source>
        <comment>Pop-up item of an application whose name another one has too</comment>
        <translation>%1 — %2</translation>
    </message>
    <message>
        <source>Waiting for %@ to quit…</source>
        <comment>Start page text</comment>
        <translation>Warten, bis %@ beendet ist …</translation>
    </message>
    <message>
        <source>Copying Library documents…</source>
        <comment>Progress sheet text</comment>
        <translation>Bibliotheksdokumente werden kopiert …</translation>
    </message>
    <message>
        <source>Copying stamps…</source>
        <comment>Progress sheet text</comment>
        <translation>Stempel werden kopiert …</translation>
    </message>
    <message>
        <source>Copying preferences…</source>
        <comment>Progress sheet text</comment>
        <translation>Einstellungen werden kopiert …</translation>
    </message>
    <message>
        <source>Checking the copies…</source>
        <comment>Progress sheet text</comment>
        <translation>Kopien werden geprüft …</translation>
    </message>
    <message>
        <source>Writing the copies to the disk…</source>
        <comment>Progress sheet text</comment>
        <translation>Kopien werden auf die Festplatte geschrieben …</translation>
    </message>
    <message>
        <source>Stopping…</source>
        <comment>Progress sheet text</comment>
        <translation>Wird angehalten …</translation>
    </message>
    <message numerus="yes">
        <source>%1 of %Ln file(s), %2 of %3 copied</source>
        <comment>Progress sheet text</comment>
        <translation>
            <numerusform>%1 von %Ln Datei, %2 von %3 kopiert</numerusform>
            <numerusform>%1 von %Ln Dateien, %2 von %3 kopiert</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>About %Ln second(s) left</source>
        <comment>Progress sheet text</comment>
        <translation>
            <numerusform>Noch etwa %Ln Sekunde</numerusform>
            <numerusform>Noch etwa %Ln Sekunden</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>About %Ln minute(s) left</source>
        <comment>Progress sheet text</comment>
        <translation>
            <numerusform>Noch etwa %Ln Minute</numerusform>
            <numerusform>Noch etwa %Ln Minuten</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>About %Ln hour(s) left</source>
        <comment>Progress sheet text</comment>
        <translation>
            <numerusform>Noch etwa %Ln Stunde</numerusform>
            <numerusform>Noch etwa %Ln Stunden</numerusform>
        </translation>
    </message>
    <message>
        <source>&amp;Stop</source>
        <comment>Button title</comment>
        <translation>&amp;Anhalten</translation>
    </message>
    <message>
        <source>Stop the migration?</source>
        <comment>Alert message</comment>
        <translation>Übernahme anhalten?</translation>
    </message>
    <message>
        <source>What has been copied so far stays. Running the assistant again finishes the rest.</source>
        <comment>Alert message</comment>
        <translation>Was bisher kopiert wurde, bleibt. Ein erneuter Start des Assistenten erledigt den Rest.</translation>
    </message>
    <message>
        <source>&amp;Continue</source>
        <comment>Button title</comment>
        <translation>&amp;Fortfahren</translation>
    </message>
    <message>
        <source>Migration stopped</source>
        <comment>Alert message</comment>
        <translation>Übernahme angehalten</translation>
    </message>
    <message numerus="yes">
        <source>%Ln document(s)</source>
        <comment>Finished page count</comment>
        <translation>
            <numerusform>%Ln Dokument</numerusform>
            <numerusform>%Ln Dokumente</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%Ln stamp(s)</source>
        <comment>Finished page count</comment>
        <translation>
            <numerusform>%Ln Stempel</numerusform>
            <numerusform>%Ln Stempel</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%Ln setting(s)</source>
        <comment>Finished page count</comment>
        <translation>
            <numerusform>%Ln Einstellung</numerusform>
            <numerusform>%Ln Einstellungen</numerusform>
        </translation>
    </message>
    <message>
        <source>%1 copied.</source>
        <comment>Finished page text</comment>
        <translation>%1 kopiert.</translation>
    </message>
    <message>
        <source>Nothing new to copy.</source>
        <comment>Finished page text</comment>
        <translation>Nichts Neues zu kopieren.</translation>
    </message>
    <message>
        <source>Already there: %1.</source>
        <comment>Finished page text</comment>
        <translation>Schon vorhanden: %1.</translation>
    </message>
    <message>
        <source>Kept, because the target holds other content under the same name: %1.</source>
        <comment>Finished page text</comment>
        <translation>Behalten, weil das Ziel unter demselben Namen anderen Inhalt hat: %1.</translation>
    </message>
    <message>
        <source>%1

Running the assistant again finishes the rest.</source>
        <comment>Alert message</comment>
        <translation>%1

Ein erneuter Start des Assistenten erledigt den Rest.</translation>
    </message>
    <message>
        <source>Nothing was copied before the stop.</source>
        <comment>Alert message</comment>
        <translation>Vor dem Anhalten wurde nichts kopiert.</translation>
    </message>
    <message>
        <source>Another migration into this home is running</source>
        <comment>Alert message</comment>
        <translation>Eine andere Übernahme in diesen Benutzerordner läuft gerade</translation>
    </message>
    <message>
        <source>Ca&amp;ncel</source>
        <comment>Button title</comment>
        <translation>&amp;Abbrechen</translation>
    </message>
    <message>
        <source>&amp;Migrate</source>
        <comment>Button title</comment>
        <translation>&amp;Migrieren</translation>
    </message>
    <message>
        <source>&amp;Close</source>
        <comment>Button title</comment>
        <translation>&amp;Schließen</translation>
    </message>
    <message>
        <source>&amp;Open %@</source>
        <comment>Button title</comment>
        <extracomment>%@ is the name of the application the data went to</extracomment>
        <translation>%@ ö&amp;ffnen</translation>
    </message>
    <message>
        <source>&amp;Continue Migration</source>
        <comment>Button title</comment>
        <translation>Migration &amp;fortsetzen</translation>
    </message>
    <message>
        <source>&amp;Quit Applications and Migrate</source>
        <comment>Button title</comment>
        <translation>Programme &amp;beenden und migrieren</translation>
    </message>
</context>
</TS>
